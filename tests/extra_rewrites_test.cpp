// The extra rewrites, each on a table of documents, and what they share:
// the parts of a page none of them touches, Shift_JIS bytes, the status
// texts, the command line and the report.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "app/codec.h"
#include "app/command_line.h"
#include "app/report.h"
#include "app/run_driver.h"
#include "tests/test_support.h"
#include "tokens/run_state.h"

namespace zempral {
namespace {

using test::Show;
using test::U;

Extras Chosen(std::initializer_list<int> which) {
  Extras e{};
  for (int k : which) e[static_cast<size_t>(k)] = true;
  return e;
}

constexpr int kNewlines = 0, kComments = 1, kSpaces = 2, kQuotes = 3;

// The document after the chosen extras alone (none of the ten).
std::string Rewrite(const std::string& doc, const Extras& extras) {
  RunState s;
  s.Check1 = Options{};
  s.Check1[6] = 2;
  s.Extra = extras;
  Text d = U(doc);
  RunPasses(s, d);
  return Show(d);
}

struct Case {
  const char* in;
  const char* out;
};

void ExpectTable(int extra, std::initializer_list<Case> cases) {
  for (const Case& c : cases) EXPECT_EQ(Rewrite(c.in, Chosen({extra})), Show(U(c.out))) << kExtraNames[extra] << ": " << c.in;
}

TEST(ExtraNewlines, Table) {
  ExpectTable(kNewlines, {
      {"<p>a\r\nb\r\n</p>\r\n<a\r\nhref=x>", "<p>a\nb\n</p>\n<a\nhref=x>"},
      // Lone CRs and LFs stay; CR CR LF loses one LF's CR only.
      {"<p>a\rb\nc\r\r\nd</p>", "<p>a\rb\nc\r\nd</p>"},
      // Raw blocks, style, title and preformatted text keep theirs; the
      // tags of a pre element are outside it.
      {"<script>\r\nx\r\n</script>\r\n<style>\r\np{}\r\n</style>\r\n<title>\r\n</title>\r\n",
       "<script>\r\nx\r\n</script>\n<style>\r\np{}\r\n</style>\n<title>\r\n</title>\n"},
      {"<pre\r\nclass=a>\r\n<b>\r\n</b></pre>\r\n<xmp>\r\n</xmp>\r\n", "<pre\nclass=a>\r\n<b>\r\n</b></pre>\n<xmp>\r\n</xmp>\n"},
      // Comments keep theirs, also when they run over several tokens.
      {"<!-- a\r\n> b\r\n --><p>\r\n", "<!-- a\r\n> b\r\n --><p>\n"},
      // Nothing ends a plaintext element.
      {"<p>\r\n<plaintext>\r\n</plaintext>\r\n<p>\r\n", "<p>\n<plaintext>\r\n</plaintext>\r\n<p>\r\n"},
      // Text before the first tag and an unclosed last tag stay.
      {"\r\n<p>\r\n<a\r\n", "\r\n<p>\n<a\r\n"},
  });
}

TEST(ExtraComments, Table) {
  ExpectTable(kComments, {
      {"<p>a<!-- x -->b</p>", "<p>ab</p>"},
      {"<p>a<!---->b<!-->c<!--->d</p>", "<p>abcd</p>"},
      // A comment over several tokens, ending inside text: the rest stays.
      {"<p>a<!-- <b>x</b> > y -->z</p>", "<p>az</p>"},
      {"<p>a<!-- x --!>b --></p>", "<p>ab --></p>"},
      // Kept: conditional comments, includes, comments in script, style,
      // title and pre, unclosed ones, and ones ending inside a tag.
      {"<!--[if IE]><p><![endif]--><!--<![endif]--><!--#include file=\"a\" -->",
       "<!--[if IE]><p><![endif]--><!--<![endif]--><!--#include file=\"a\" -->"},
      {"<script><!-- x --></script><style><!-- p{} --></style><title><!--t--></title><pre>a<!--x-->b</pre>",
       "<script><!-- x --></script><style><!-- p{} --></style><title><!--t--></title><pre>a<!--x-->b</pre>"},
      {"<p><!-- a > <script>--> x </script>", "<p><!-- a > <script>--> x </script>"},
      {"<p><!-- a <b -->c>d", "<p>c>d"},
      {"<p>a<!-- never closed <b>x</b>", "<p>a<!-- never closed <b>x</b>"},
      // A comment hiding markup is read as a browser reads it: the pre in
      // it opens nothing, so the comment after it goes.
      {"<!-- > <pre> --><p>a<!--x-->b", "<p>ab"},
      // Removal never joins text into a character reference.
      {"<p>&am<!-- -->p;&#6<!-- -->5;x&<!-- -->y", "<p>&am<!-- -->p;&#6<!-- -->5;x&<!-- -->y"},
      {"<p>&amp;<!-- -->x &a <!-- -->b", "<p>&amp;x &a b"},
  });
}

TEST(ExtraSpaces, Table) {
  ExpectTable(kSpaces, {
      {"<p>a   b \t c</p>", "<p>a b c</p>"},
      // A run that holds a line break becomes its first line break.
      {"<p>a \r\n  \r\n b\n\n c \r d</p>", "<p>a\r\nb\nc\rd</p>"},
      // Full-width spaces are characters.
      {"<p>a\xE3\x80\x80\xE3\x80\x80" "b</p>", "<p>a\xE3\x80\x80\xE3\x80\x80" "b</p>"},
      // White space alone between two block-level tags goes, not next to inline ones.
      {"<html>\r\n<body>\r\n<p>a</p>\r\n<table> <tr> <td>b</td> </tr> </table>\r\n<b>c</b> <i>d</i>\r\n</body>",
       "<html><body><p>a</p><table><tr><td>b</td></tr></table>\r\n<b>c</b> <i>d</i>\r\n</body>"},
      {"<p>a<br>  <br>b", "<p>a<br><br>b"},
      // meta, link and title count as blocks in the head only.
      {"<head> <title>t</title> <meta a=b> <link a=b> </head><body>x<meta a=b> <meta a=b>y",
       "<head><title>t</title><meta a=b><link a=b></head><body>x<meta a=b> <meta a=b>y"},
      // Untouched: preformatted text, raw blocks, style, title, comments.
      {"<pre>a   b</pre><textarea>a   b</textarea><style>p  {}</style><title>a  b</title><!-- a   b -->",
       "<pre>a   b</pre><textarea>a   b</textarea><style>p  {}</style><title>a  b</title><!-- a   b -->"},
      // A page whose style sheets speak of white space is left alone, one
      // that speaks of display keeps the white space between blocks.
      {"<p style=\"white-space:pre\">a   b</p>", "<p style=\"white-space:pre\">a   b</p>"},
      {"<div style=\"display:inline\">a   b</div> <div>c</div>", "<div style=\"display:inline\">a b</div> <div>c</div>"},
  });
}

TEST(ExtraSpaces, TextLeftBesideARemovedCommentIsOneText) {
  EXPECT_EQ(Rewrite("<body>\r\n<!-- x -->\r\n<p>a <!-- y -->  b</p>", Chosen({kComments, kSpaces})), "<body><p>a b</p>");
}

TEST(ExtraQuotes, Table) {
  ExpectTable(kQuotes, {
      {"<p align=\"center\" class='a-b.c_d:e'>", "<p align=center class=a-b.c_d:e>"},
      {"<A HREF=\"Top.HTM\"\r\nNAME=\"x\">", "<A HREF=Top.HTM\r\nNAME=x>"},
      // Values that need quotes keep them; the others in the tag lose theirs.
      {"<img src=\"a b.gif\" alt=\"\" width=\"10\" title=\"a/b\" id=\"&amp;\">",
       "<img src=\"a b.gif\" alt=\"\" width=10 title=\"a/b\" id=\"&amp;\">"},
      // A quote followed by "/" or by the next name keeps its quotes.
      {"<br clear=\"all\"/><a b=\"x\"c=\"y\">", "<br clear=\"all\"/><a b=\"x\"c=y>"},
      // A tag cut at a ">" inside quotes, stray quotes, end tags, doctype,
      // comments and raw blocks are left whole.
      {"<a title=\"x>y\" href=\"z\">", "<a title=\"x>y\" href=\"z\">"},
      {"<a b=c\"d e=\"f\"><a b\"=\"c\"></a x=\"y\">", "<a b=c\"d e=\"f\"><a b\"=\"c\"></a x=\"y\">"},
      {"<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.01//EN\"><!-- <a b=\"c\"> --><script a=\"b\"></script>",
       "<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.01//EN\"><!-- <a b=\"c\"> --><script a=\"b\"></script>"},
      {"<style><a b=\"c\"></style><a b = \"c\">", "<style><a b=\"c\"></style><a b = c>"},
  });
}

// Every byte outside the rewritten markup survives: trail bytes 0x5C
// ("表" is 0x95 0x5C), half-width katakana and bytes that do not decode.
TEST(ExtraRewrites, KeepShiftJisBytes) {
  const std::string text = "\x95\x5C\x20\x20\xB1\xFF\x81\x40\x81\x40";
  const std::string in = "<p class=\"x\">" + text + "<!-- \x95\x5C -->\r\n</p>\r\n<pre>" + text + "</pre>";
  RunState s;
  s.Check1 = Options{};
  s.Check1[6] = 2;
  s.Extra.fill(true);
  const std::string out = RewriteBytes(s, in);
  EXPECT_EQ(test::ShowBytes(out),
            test::ShowBytes("<p class=x>\x95\x5C\x20\xB1\xFF\x81\x40\x81\x40\n</p>\n<pre>" + text + "</pre>"));
}

TEST(ExtraRewrites, ReportTheirStatusAndFigures) {
  struct Figures final : Reporter {
    void SetStatus(TextView text) override { statuses.emplace_back(text); }
    void StatusFigures(int kind, int64_t bytes) override { figures.emplace_back(kind, bytes); }
    void ProgressStart(int64_t) override {}
    void ProgressStep(int64_t) override {}
    void ProgressHide() override {}
    void Message(TextView) override {}
    std::vector<Text> statuses;
    std::vector<std::pair<int, int64_t>> figures;
  } r;
  RunState s;
  s.reporter = &r;
  s.Check1 = Options{};
  s.Check1[6] = 2;
  s.Extra = Chosen({kComments, kQuotes});
  RewriteBytes(s, "<p class=\"a\">x<!-- y --></p>");
  const std::vector<std::pair<int, int64_t>> figures = {{-1, 0}, {11, 28}, {13, 18}, {-2, 16}};
  EXPECT_EQ(r.figures, figures);
  ASSERT_EQ(r.statuses.size(), 4u);
  EXPECT_EQ(r.statuses[1], U("(28/28バイト)コメントを削る実行中"));
  EXPECT_EQ(r.statuses[2], U("(18/28バイト)属性値の引用符を削る実行中"));

  PageReport page;
  page.ok = true;
  page.figures = r.figures;
  const auto json = nlohmann::json::parse(ReportJson({page}, false));
  EXPECT_EQ(json["files"][0]["saved_by_rewrite"],
            nlohmann::json::parse(R"([{"option":"comments","saved":10},{"option":"quotes","saved":2}])"));
}

TEST(ExtraRewrites, CommandLine) {
  CommandLine cl;
  std::string error;
  ASSERT_TRUE(ParseCommandLine({"a"}, cl, error));
  EXPECT_EQ(cl.extras, Extras{});
  ASSERT_TRUE(ParseCommandLine({"--extra=quotes,newlines", "a"}, cl, error));
  EXPECT_EQ(cl.extras, Chosen({kQuotes, kNewlines}));
  ASSERT_TRUE(ParseCommandLine({"--extra", "all", "a"}, cl, error));
  EXPECT_EQ(cl.extras, Chosen({0, 1, 2, 3}));
  for (const char* bad : {"--extra=", "--extra=comments,", "--extra=Comments", "--extra=3"}) {
    EXPECT_FALSE(ParseCommandLine({bad, "a"}, cl, error)) << bad;
    EXPECT_NE(error.find("--extra の値が正しくありません"), std::string::npos) << error;
  }
}

}  // namespace
}  // namespace zempral
