// The extra rewrites, each on a table of documents, and what they share:
// the parts of a page none of them touches, Shift_JIS bytes, the status
// texts, the command line and the report.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "app/command_line.h"
#include "app/report.h"
#include "codec/codec.h"
#include "engine/run_driver.h"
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

constexpr int kNewlines = 0, kComments = 1, kSpaces = 2, kQuotes = 3, kDefaults = 4, kEndTags = 5, kDocTags = 6;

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
  for (const Case& c : cases)
    EXPECT_EQ(Rewrite(c.in, Chosen({extra})), Show(U(c.out))) << kExtraNames[extra] << ": " << c.in;
}

TEST(ExtraNewlines, Table) {
  ExpectTable(kNewlines,
              {
                  {"<p>a\r\nb\r\n</p>\r\n<a\r\nhref=x>", "<p>a\nb\n</p>\n<a\nhref=x>"},
                  // Lone CRs and LFs stay; CR CR LF loses one LF's CR only.
                  {"<p>a\rb\nc\r\r\nd</p>", "<p>a\rb\nc\r\nd</p>"},
                  // Raw blocks, style, title and preformatted text keep theirs; the
                  // tags of a pre element are outside it.
                  {"<script>\r\nx\r\n</script>\r\n<style>\r\np{}\r\n</style>\r\n<title>\r\n</title>\r\n",
                   "<script>\r\nx\r\n</script>\n<style>\r\np{}\r\n</style>\n<title>\r\n</title>\n"},
                  {"<pre\r\nclass=a>\r\n<b>\r\n</b></pre>\r\n<xmp>\r\n</xmp>\r\n",
                   "<pre\nclass=a>\r\n<b>\r\n</b></pre>\n<xmp>\r\n</xmp>\n"},
                  // Comments keep theirs, also when they run over several tokens.
                  {"<!-- a\r\n> b\r\n --><p>\r\n", "<!-- a\r\n> b\r\n --><p>\n"},
                  // Nothing ends a plaintext element.
                  {"<p>\r\n<plaintext>\r\n</plaintext>\r\n<p>\r\n", "<p>\n<plaintext>\r\n</plaintext>\r\n<p>\r\n"},
                  // Text before the first tag and an unclosed last tag stay.
                  {"\r\n<p>\r\n<a\r\n", "\r\n<p>\n<a\r\n"},
              });
}

TEST(ExtraComments, Table) {
  ExpectTable(
      kComments,
      {
          {"<p>a <!-- x -->b</p>", "<p>a b</p>"},
          {"<p>a\r\n<!---->b <!-->c<!---> d</p>", "<p>a\r\nb c d</p>"},
          // A comment over several tokens, ending inside text: the rest stays.
          {"<p>a <!-- <b>x</b> > y -->z</p>", "<p>a z</p>"},
          {"<p><!-- x --!>b --></p>", "<p>b --></p>"},
          // Kept: conditional comments, includes, comments in script, style,
          // title and pre, unclosed ones, and ones ending inside a tag.
          {"<!--[if IE]><p><![endif]--><!--<![endif]--><!--#include file=\"a\" -->",
           "<!--[if IE]><p><![endif]--><!--<![endif]--><!--#include file=\"a\" -->"},
          {"<script><!-- x --></script><style><!-- p{} --></style><title><!--t--></title><pre> <!--x--> </pre>",
           "<script><!-- x --></script><style><!-- p{} --></style><title><!--t--></title><pre> <!--x--> </pre>"},
          {"<p><!-- a > <script>--> x </script>", "<p><!-- a > <script>--> x </script>"},
          {"<p><!-- a <b -->c>d", "<p>c>d"},
          {"<p>a<!-- never closed <b>x</b>", "<p>a<!-- never closed <b>x</b>"},
          // A comment hiding markup is read as a browser reads it: the pre in
          // it opens nothing, so the comment after it goes.
          {"<!-- > <pre> --><p>a <!--x-->b", "<p>a b"},
          // Removal never joins two texts with no white space between (a
          // character reference among them), also past a comment taken out
          // just before; next to a tag or white space it goes.
          {"<p>\xE3\x80\x82<!--\"-->sakura &am<!-- -->p;&#6<!-- -->5;",
           "<p>\xE3\x80\x82<!--\"-->sakura &am<!-- -->p;&#6<!-- -->5;"},
          {"<p>a<!--x--><!--y-->b", "<p>a<!--y-->b"},
          {"<p><b>a</b><!-- -->b<!-- --><i>c</i>\t<!-- -->d", "<p><b>a</b>b<i>c</i>\td"},
      });
}

TEST(ExtraSpaces, Table) {
  ExpectTable(
      kSpaces,
      {
          {"<p>a   b \t c</p>", "<p>a b c</p>"},
          // A run that holds a line break becomes its first line break.
          {"<p>a \r\n  \r\n b\n\n c \r d</p>", "<p>a\r\nb\nc\rd</p>"},
          // Full-width spaces are characters.
          {"<p>a\xE3\x80\x80\xE3\x80\x80"
           "b</p>",
           "<p>a\xE3\x80\x80\xE3\x80\x80"
           "b</p>"},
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
          {"<div style=\"display:inline\">a   b</div> <div>c</div>",
           "<div style=\"display:inline\">a b</div> <div>c</div>"},
          {"<style>p{display:inline}</style><p>a</p> <p>b</p>", "<style>p{display:inline}</style><p>a</p> <p>b</p>"},
          // The page's own text saying so changes nothing, nor does an
          // address or an id.
          {"<p>set  DISPLAY</p> <p id=display><a href=\"#white-space\">b</a></p>",
           "<p>set DISPLAY</p><p id=display><a href=\"#white-space\">b</a></p>"},
      });
}

TEST(ExtraSpaces, TextLeftBesideARemovedCommentIsOneText) {
  EXPECT_EQ(Rewrite("<body>\r\n<!-- x -->\r\n<p>a <!-- y -->  b</p>", Chosen({kComments, kSpaces})),
            "<body><p>a b</p>");
}

TEST(ExtraQuotes, Table) {
  ExpectTable(kQuotes,
              {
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

TEST(ExtraDefaults, Table) {
  ExpectTable(
      kDefaults,
      {
          // The script's content stays as it is.
          {"<SCRIPT Language=\"JavaScript\" TYPE='Text/JavaScript'>\r\nvar a = \"<b type='text/css'>\";</SCRIPT>",
           "<SCRIPT>\r\nvar a = \"<b type='text/css'>\";</SCRIPT>"},
          {"<link rel=\"stylesheet\" href=\"a.css\" type=\"text/css\"><style type=\"text/css\" media=print>p{}</style>",
           "<link rel=\"stylesheet\" href=\"a.css\"><style media=print>p{}</style>"},
          {"<form method=\"get\" enctype=\"application/x-www-form-urlencoded\" action=x><button type=submit>"
           "<td colspan=\"1\" rowspan=1 class=a><th rowspan=\"2\">",
           "<form action=x><button><td class=a><th rowspan=\"2\">"},
          // White space before "/" or another attribute stays, so that nothing
          // is read into the value before it.
          {"<input type=\"text\" name=x><input name=y type=\"text\"/><input type=\"text\"name=z>",
           "<input name=x><input name=y /><input name=z>"},
          // Kept: other values, a value that is no match once read, a second
          // of the same name, a type next to another language, a link that is
          // no style sheet, a tag not read cleanly, raw blocks and comments.
          {"<form method=post><input type=text/><input type=\"text\" type=\"password\"><input type=\" text\">",
           "<form method=post><input type=text/><input type=\"text\" type=\"password\"><input type=\" text\">"},
          {"<script language=\"VBScript\" type=\"text/javascript\"></script><link rel=icon type=\"text/css\">",
           "<script language=\"VBScript\" type=\"text/javascript\"></script><link rel=icon type=\"text/css\">"},
          {"<input type=\"text\" title=\"a>b\"><textarea><input type=text></textarea><!-- <input type=text> -->",
           "<input type=\"text\" title=\"a>b\"><textarea><input type=text></textarea><!-- <input type=text> -->"},
          {"<pre><script type=\"text/javascript\"></script></pre>",
           "<pre><script type=\"text/javascript\"></script></pre>"},
          // A style sheet or script that looks at the attribute keeps it.
          {"<style>input[type=text]{}</style><input type=text><form method=get>",
           "<style>input[type=text]{}</style><input type=text><form>"},
          {"<input type=text><form method=get><script>x.getAttribute('type')</script>",
           "<input type=text><form method=get><script>x.getAttribute('type')</script>"},
      });
}

TEST(ExtraEndTags, Tables) {
  ExpectTable(
      kEndTags,
      {
          {"<table><tr><td>a</td><td>b</td></tr>\r\n<tr><th>c</th></tr></table>",
           "<table><tr><td>a<td>b\r\n<tr><th>c</table>"},
          // A section end tag implies no row end; a section start does.
          {"<table><thead><tr><th>a</th></tr></thead><tbody><tr><td>b</td></tr></tbody></table>",
           "<table><thead><tr><th>a</tr><tbody><tr><td>b</tr></table>"},
          // A cell start after a row end opens a row of its own; text or other
          // tags after a cell stay outside it.
          {"<table><tr><td>a</td></tr><td>b</td><p>c</p></table>", "<table><tr><td>a</tr><td>b</td><p>c</p></table>"},
          {"<TABLE><TR><TD class=x>a</TD ><TD>b</TD></TR></TABLE>", "<TABLE><TR><TD class=x>a<TD>b</TABLE>"},
          {"<select><option>a</option><option>b</option></select>", "<select><option>a<option>b</select>"},
          // An option outside a select, or holding a tag, keeps its end tag.
          {"<option>a</option><option>b<select><option><b>c</b></option><option>d</select>",
           "<option>a</option><option>b<select><option><b>c</b></option><option>d</select>"},
      });
}

TEST(ExtraEndTags, ListsAndParagraphs) {
  ExpectTable(
      kEndTags,
      {
          {"<ul><li>a</li><li>b<ul><li>c</li></ul></li></ul><dl><dt>d</dt><dd>e</dd></dl>",
           "<ul><li>a<li>b<ul><li>c</ul></ul><dl><dt>d<dd>e</dl>"},
          // The end tag of another list, an item holding a block, an item of no
          // list seen, a dd ended as a dt: kept.
          {"<ol><li>a</li></ul><ul><li><center>b</center></li><li>c</li></ul><li>d</li><li>",
           "<ol><li>a</li></ul><ul><li><center>b</center></li><li>c</li></ul><li>d</li><li>"},
          {"<dl><dd>a</dt><dt>b</dt></dl>", "<dl><dd>a</dt><dt>b</dt></dl>"},
          // White space moves on a page whose text alone says display.
          {"<ul><li>DISPLAY</li> <li>white-space</li>\r\n</ul>", "<ul><li>DISPLAY <li>white-space\r\n</ul>"},
          {"<p>a<b>b</b><br><img src=x></p><p>c</p><h2>d</h2><p>e</p>\r\n<div>f</div>",
           "<p>a<b>b</b><br><img src=x><p>c<h2>d</h2><p>e\r\n<div>f</div>"},
          // A table stays inside a paragraph in quirks mode; a form in a table
          // does not close one; text would go into it; a stray </p> makes an
          // empty paragraph; a table or button inside leaves it uncertain.
          {"<p>a</p><table><p>b</p><form><p>c</p>d<div>e</p><div><p><table></table>f</p><div><p><button>g</p><div>",
           "<p>a</p><table><p>b</p><form><p>c</p>d<div>e</p><div><p><table></table>f</p><div><p><button>g</p><div>"},
          // A comment between keeps the end tag.
          {"<p>a</p><!-- x --><div><ul><li>b</li><!-- y --><li>c</li></ul>",
           "<p>a</p><!-- x --><div><ul><li>b</li><!-- y --><li>c</ul>"},
      });
}

TEST(ExtraEndTags, DocumentEnds) {
  ExpectTable(kEndTags,
              {
                  // Line breaks that come to stand side by side become one.
                  {"<head><title>t</title></head>\r\n<body><p>a</p></body>\r\n</html>\r\n",
                   "<head><title>t</title>\r\n<body><p>a\r\n"},
                  // Content after the body keeps the paragraph's end tag, not the body's.
                  {"<p>a</p></body></html><script>x</script>", "<p>a</p><script>x</script>"},
                  // What a browser puts into the head, and comments, keep them.
                  {"<head></head><meta a=b></head><noscript>x</noscript></body><!-- x --></html>\r\n<!-- y -->",
                   "<head></head><meta a=b></head><noscript>x</noscript></body><!-- x --></html>\r\n<!-- y -->"},
                  // Never joins text into a character reference.
                  {"<p>&am</body>p;", "<p>&am</body>p;"},
              });
}

TEST(ExtraEndTags, LeavesAlone) {
  ExpectTable(kEndTags,
              {
                  // White space that a style sheet could show stays outside.
                  {"<style>li{display:inline}</style><ul><li>a</li> <li>b</li></ul>",
                   "<style>li{display:inline}</style><ul><li>a</li> <li>b</ul>"},
                  {"<ul><li onclick=\"this.style.display='none'\">a</li> <li>b</li></ul>",
                   "<ul><li onclick=\"this.style.display='none'\">a</li> <li>b</ul>"},
                  // Foreign content is read by other rules.
                  {"<svg></svg><table><tr><td>a</td></tr></table>", "<svg></svg><table><tr><td>a</td></tr></table>"},
                  // Preformatted text, comments and raw blocks.
                  {"<pre><table><tr><td>a</td></tr></table></pre><!-- </td><td> --><script>w('</td><td>')</script>",
                   "<pre><table><tr><td>a</td></tr></table></pre><!-- </td><td> --><script>w('</td><td>')</script>"},
              });
}

TEST(ExtraDocTags, Table) {
  ExpectTable(
      kDocTags,
      {
          // Line breaks that come to stand side by side become one.
          {"<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.01//EN\">\r\n<HTML>\r\n<HEAD ><TITLE>t</TITLE></HEAD><BODY><P>a",
           "<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.01//EN\">\r\n<TITLE>t</TITLE></HEAD><P>a"},
          {"<html><head></head><body></body>", "</head><body></body>"},
          {"<p>a</p><body>b", "<p>a</p>b"},
          // Attributes, and what would land elsewhere: a comment or a doctype
          // after <html>, white space or a comment in the head or the body,
          // head content after <body>, text that would join text.
          {"<html lang=ja><head profile=x><body bgcolor=white>x",
           "<html lang=ja><head profile=x><body bgcolor=white>x"},
          {"<html>\r\n<!-- x --><head>\r\n<title>", "<html>\r\n<!-- x --><head>\r\n<title>"},
          {"<html><!DOCTYPE html><p>", "<html><!DOCTYPE html><p>"},
          {"<body>\r\n<p><body><!-- c --><body><script>x</script><body><meta a=b><body><title>t</title>a<body>b",
           "<body>\r\n<p><body><!-- c --><body><script>x</script><body><meta a=b><body><title>t</title>a<body>b"},
          // A body start tag keeps a frameset from replacing the body.
          {"<head></head><body><div></div><frameset>", "</head><body><div></div><frameset>"},
          {"<!-- <html><head> --><noframes><body>x</noframes>", "<!-- <html><head> --><noframes><body>x</noframes>"},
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
            test::ShowBytes("<p class=x>\x95\x5C\x20\xB1\xFF\x81\x40\x81\x40\n\n<pre>" + text + "</pre>"));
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
  Extras all;
  all.fill(true);
  EXPECT_EQ(cl.extras, all);
  for (const char* bad : {"--extra=", "--extra=comments,", "--extra=Comments", "--extra=3"}) {
    EXPECT_FALSE(ParseCommandLine({bad, "a"}, cl, error)) << bad;
    EXPECT_NE(error.find("--extra の値が正しくありません"), std::string::npos) << error;
  }
}

}  // namespace
}  // namespace zempral
