// Remove ineffective tags (option 9), emphasis merging (option 3) and
// centring optimisation (option 7), each run through the driver alone on
// documents, and on every page of the corpus.
#include <gtest/gtest.h>

#include <initializer_list>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "codec/codec.h"
#include "engine/run_driver.h"
#include "tests/test_support.h"

namespace zempral {
namespace {

using test::Show;
using test::U;

// With a reporter given, the run's reports go to it.
Text RunOption(int option, Text document, Reporter* reporter = nullptr) {
  RunState state;
  state.Check1 = Options{};
  state.Check1[option] = 1;
  if (reporter != nullptr) state.reporter = reporter;
  RunPasses(state, document);
  return document;
}

struct Case {
  const char* input;
  const char* expected;
};

constexpr std::string_view kBody = "<html><body>";
constexpr std::string_view kBodyEnd = "</body></html>";
constexpr std::string_view kRow = "<html><body><table><tr>";
constexpr std::string_view kRowEnd = "</tr></table></body></html>";

Text Wrap(std::string_view before, const char* fragment, std::string_view after) {
  return U(std::string(before) + fragment + std::string(after));
}

// Each input and expected text is a fragment placed between `before` and
// `after`, so that the walk reaches it with neighbours on both sides.
void ExpectRewrites(int option, std::string_view before, std::string_view after, std::initializer_list<Case> cases) {
  for (const auto& c : cases) {
    EXPECT_EQ(Show(RunOption(option, Wrap(before, c.input, after))), Show(Wrap(before, c.expected, after)))
        << "option " << option << ": " << c.input;
  }
}

TEST(RemoveIneffectiveTags, FontAroundBreak) {
  ExpectRewrites(
      9, kBody, kBodyEnd,
      {
          {"<font size=2 color=red><br></font>", "<br>"},
          {"<FONT SIZE=2><BR></FONT>", "<BR>"},
          {"<font><br>\r\n</font>", "<br>\r\n"},
          {"<font>\r\n<br></font>", "<font>\r\n<br></font>"},
          {"<font><br>a</font>", "<font><br>a</font>"},
          // The inner pair goes first, then the outer start tag is examined again.
          {"<font><font><br></font></font>", "<br>"},
          // Only the token that stood before the start tag is examined again.
          {"<font size=1><font size=5>\r\n<font><br></font></font>", "<font size=1><font size=5>\r\n<br></font>"},
          // The second tag only needs the name: a start tag goes as well.
          {"<font><br><font>text</font></font>", "<br>text</font></font>"},
          {"</font><br></font>", "</font><br></font>"},
          {"<font><br/></font>", "<font><br/></font>"},
      });
}

TEST(RemoveIneffectiveTags, CentringInHeaderCell) {
  ExpectRewrites(9, kRow, kRowEnd,
                 {
                     {"<th><center>text</center></th>", "<th>text</th>"},
                     {"<th><p align=\"center\">text</p></th>", "<th><p>text</p></th>"},
                     {"<th><p ALIGN=\"CENTER\">text</p></th>", "<th><p>text</p></th>"},
                     {"<th>x align=\"center\" y</th>", "<th>x y</th>"},  // text tokens too
                     {"<th align=left><center>x</center></th>", "<th align=left><center>x</center></th>"},
                     {"<th valign=top><center>x</center></th>", "<th valign=top><center>x</center></th>"},
                     {"<th ALIGN=left><center>x</center></th>", "<th ALIGN=left>x</th>"},
                     {"<th><table><tr><td><center>x</center></td></tr></table></th>",
                      "<th><table><tr><td><center>x</center></td></tr></table></th>"},
                     {"<th></th><td><center>x</center>", "<th></th><td><center>x</center>"},
                     // The first cell's walk ends at the second th, whose own walk removes them.
                     {"<th>a<th><center>b</center>", "<th>a<th>b"},
                 });
}

// Whole documents: matches at the front of the list, where the emptied
// tokens still end at the front, and the list's last token, never changed.
TEST(RemoveIneffectiveTags, AtTheEndsOfTheList) {
  ExpectRewrites(9, "", "",
                 {
                     {"<font><br></font>x", "<br>x"},                          // match at index 0
                     {"<html><font><br></font></html>", "<html><br></html>"},  // match at index 1
                     {"<font><font><br></font></font>", "<br>"},               // second tag is the last token
                     {"<th><center>x</center>", "<th>x</center>"},
                     {"<font><br>", "<font><br>"},
                     {"<font>", "<font>"},
                     {"", ""},
                 });
}

#define P "<p align=\"center\">"
#define DIV "<div align=\"center\">"

TEST(OptimizeCentering, Fragments) {
  ExpectRewrites(
      7, kBody, kBodyEnd,
      {
          // Side-by-side center elements.
          {"<center>A</center>\r\n<center>B</center>", "<center>A<br>\r\nB</center>"},
          {DIV "<center>A</center></div>", "<center>A</center>"},
          {DIV "<center>A</center></div>" DIV "<center>\r\n<i>B</i></center></div>", "<center>A<i>B</i></center>"},
          // Runs of centred blocks.
          {P "A</p>" P "B</p><p>D</p>", "<center><p>A</p><p>B</p></center><p>D</p>"},
          {P "A</p>\r\n" P "B</p>\r\n" P "C</p>\r\n<p>D</p>",
           "<center><p>A</p>\r\n<p>B</p>\r\n<p>C</p></center>\r\n<p>D</p>"},  // phase 3 pulls the end tag left
          {P "A</p><p>B</p>", P "A</p><p>B</p>"},
          {"<P ALIGN=\"CENTER\">A</P><P Align=\"Center\">B</P><P>D</P>", "<center><P>A</P><P>B</P></center><P>D</P>"},
          {P "A</p><li align=\"center\">B<p>D</p>", "<center><p>A</p><li>B</center><p>D</p>"},
          {"<li align=\"center\">A<li align=\"center\">B", "<li align=\"center\">A<li align=\"center\">B"},
          {"<table><tr><td>" P "A</p>" P "B</p></td></tr></table>",
           "<table><tr><td>" P "A</p>" P "B</p></td></tr></table>"},
          // A center element takes in the pending block, also right after it.
          {P "A</p><center>B</center>", "<center><p>A</p>B</center>"},
          {P "<center>A</center>", "<center><p>A</center>"},
          {"<center>" P "A</p></center>", "<center><p>A</p></center>"},
          // A center element met inside another stays, and its end tag closes it.
          {"<center>A<center>B</center>", "<center>A<center>B</center>"},
          // Phase 2 opens a center element right after an existing one; phase 3 joins them.
          {"<center>A</center>" P "B</p>" P "D</p><p>E</p>", "<center>A<p>B</p><p>D</p></center><p>E</p>"},
      });
}

// Center elements inside center elements (outside tables) stay as they are,
// end tags and all: emptying an inner start tag would let its end tag close
// the outer element. Runs of blocks after them still share one element.
TEST(OptimizeCentering, NestedCenterElements) {
  ExpectRewrites(
      7, kBody, kBodyEnd,
      {
          {"<center>A<center>a</center>b</center>", "<center>A<center>a</center>b</center>"},
          {"<CENTER>A<center>B<Center>C</center></center>D</CENTER>",
           "<CENTER>A<center>B<Center>C</center></center>D</CENTER>"},
          // Nor does a centring div around the inner element go.
          {"<center>A" DIV "<center>B</center></div>C</center>", "<center>A" DIV "<center>B</center></div>C</center>"},
          // A center element that takes in a pending block holds one inside.
          {P "A</p><center>B<center>C</center>D</center>", "<center><p>A</p>B<center>C</center>D</center>"},
          // Side-by-side elements are joined first, outer or inner.
          {"<center>A</center>\r\n<center>B<center>C</center>D</center>",
           "<center>A<br>\r\nB<center>C</center>D</center>"},
          {"<center>A<center>B</center>\r\n<center>C</center>D</center>",
           "<center>A<center>B<br>\r\nC</center>D</center>"},
          // A run of centred blocks after a nested element still forms.
          {"<center>A<center>B</center>C</center>" P "x</p>" P "y</p><p>z</p>",
           "<center>A<center>B</center>C<p>x</p><p>y</p></center><p>z</p>"},
          // Center tags inside a table are not counted.
          {"<center>A<table><tr><td><center>x</td></tr></table>B</center>" P "y</p>" P "z</p><p>w</p>",
           "<center>A<table><tr><td><center>x</td></tr></table>B<p>y</p><p>z</p></center><p>w</p>"},
      });
}

// Which start tags count as blocks of a run: p, li, and every name from
// "h1" up to "h6" in plain character order, in any letter case.
TEST(OptimizeCentering, BlockNamesByCharacterOrder) {
  ExpectRewrites(
      7, kBody, kBodyEnd,
      {
          {"<h6 align=\"center\">A</h6><H6 align=\"center\">B</H6><p>D</p>",
           "<center><h6>A</h6><H6>B</H6></center><p>D</p>"},
          {P "A</p><LI align=\"center\">B<p>D</p>", "<center><p>A</p><LI>B</center><p>D</p>"},
          // "h1x" lies between "h1" and "h6"; "h6x", "h7" and "h" do not.
          {"<h1x align=\"center\">A<h1x align=\"center\">B<p>D</p>", "<center><h1x>A<h1x>B</center><p>D</p>"},
          {"<h6x align=\"center\">A<h6x align=\"center\">B<p>D</p>",
           "<h6x align=\"center\">A<h6x align=\"center\">B<p>D</p>"},
          {"<h5 align=\"center\">A<h7 align=\"center\">B<p>D</p>",
           "<h5 align=\"center\">A<h7 align=\"center\">B<p>D</p>"},
          {P "A</p><h align=\"center\">B<p>D</p>", P "A</p><h align=\"center\">B<p>D</p>"},
          // Names that only begin like a block name are not blocks.
          {P "A</p><lix align=\"center\">B<p>D</p>", P "A</p><lix align=\"center\">B<p>D</p>"},
          {P "A</p><hr align=\"center\"><p>D</p>", P "A</p><hr align=\"center\"><p>D</p>"},
      });
}

// Whole documents: a run still open at the body end tag, a run whose first
// block is token 0, an end tag carried onto the last index, tiny lists.
TEST(OptimizeCentering, WholeDocuments) {
  ExpectRewrites(7, "", "",
                 {
                     {"<body><h2 align=\"center\">A</h2>" P "B</p></body></html>",
                      "<body><center><h2>A</h2><p>B</p></center></body></html>"},
                     {P "A</p>" P "B</p></body></html>", "<center><p>A</p><p>B</p></center></body></html>"},
                     {"<center>A</center>\r\n", "<center>A\r\n</center>"},
                     {"<center>A</center>\r\n<center>", "<center>A<br>\r\n"},
                     {"</center>", "</center>"},
                     {"", ""},
                 });
}

// Center and table tags in capitals are found by the walks as well.
TEST(OptimizeCentering, CapitalCenterAndTableTags) {
  ExpectRewrites(7, kBody, kBodyEnd,
                 {
                     {"<CENTER>A</CENTER>\r\n<Center>B</Center>", "<CENTER>A<br>\r\nB</Center>"},
                     {"<TABLE><TR><TD>" P "A</p>" P "B</p></TD></TR></TABLE>" P "C</p>" P "D</p><p>E</p>",
                      "<TABLE><TR><TD>" P "A</p>" P "B</p></TD></TR></TABLE><center><p>C</p><p>D</p></center><p>E</p>"},
                     {P "A</p><CENTER>B</CENTER>", "<CENTER><p>A</p>B</CENTER>"},
                 });
}

// Outside runs and inside tables the sharing walk looks only at the tags
// that can matter there; in an open run outside tables, at every block.
TEST(OptimizeCentering, BlocksAroundTablesAndOutsideRuns) {
  ExpectRewrites(7, kBody, kBodyEnd,
                 {
                     {P "A</p><table><tr><td>x</td></tr></table>" P "B</p><p>C</p>",
                      "<center><p>A</p><table><tr><td>x</td></tr></table><p>B</p></center><p>C</p>"},
                     {P "A<table><tr><td>" P "x</td></tr></table><li>B" P "C<p>D",
                      P "A<table><tr><td>" P "x</td></tr></table><li>B" P "C<p>D"},
                     {"<li>x" P "A<li align=\"center\">B<li>C<h2>D", "<li>x<center><p>A<li>B</center><li>C<h2>D"},
                     {"<hr align=\"center\"><li align=\"center\">A" P "B<p>C", "<center><hr><li>A<p>B</center><p>C"},
                     {"<pre align=\"center\">A" P "B<p>D", "<center><pre>A<p>B</center><p>D"},
                 });
}

#undef P
#undef DIV

// The driver calls the three rewrites in its fixed order, each showing its
// caption with the byte length the document has when it starts.
TEST(RunPasses, RemoveMergeCentreInOrderWithStatusTexts) {
  RunState state;
  test::RecordingReporter recorder;
  state.reporter = &recorder;
  state.Check1 = Options{};
  state.Check1[3] = state.Check1[7] = state.Check1[9] = 1;
  state.InputLength = 99;
  Text doc = U("<body><font><br></font><b>a</b><b>b</b><p align=\"center\">c</p></body>");
  RunPasses(state, doc);
  EXPECT_EQ(Show(doc), "<body><br><b>ab</b><p align=\"center\">c</p></body>");
  const std::vector<Text> want = {
      U("タグ解析中"),
      U("(69/99バイト)影響のないタグを削る実行中"),
      U("(56/99バイト)<b><i><strong><em>の最適化実行中"),
      U("(49/99バイト)align=\"center\"と<center>タグの最適化実行中"),
      U("(49/99バイト)終了"),
  };
  ASSERT_EQ(recorder.statuses.size(), want.size());
  for (size_t k = 0; k < want.size(); ++k) EXPECT_EQ(Show(recorder.statuses[k]), Show(want[k]));
}

// Where a second run of the same option changes the first run's output.
TEST(RunPasses, SecondRunRewritesFurther) {
  struct Twice {
    int option;
    const char* input;
    const char* first;
    const char* second;
  } cases[] = {
      // Compaction merges the CR LF texts the inner removal brought together,
      // so only the next run sees the outer font element around one blank.
      {9, "<font size=1><font><br>\r\n</font>\r\n</font>", "<font size=1><br>\r\n</font>", "<br>\r\n"},
      // The first run leaves crossed nesting; in the second, strong and then
      // b carry their tags past each other's, which nests them again.
      {3, "<b><strong>A</strong></b><b><strong>B</strong></b>", "<strong><b>AB</strong></b>",
       "<b><strong>AB</strong></b>"},
      // A run of centred blocks ended by a center tag leaves its last block's
      // attribute; the next run finds that block inside a center element.
      {7, "<p align=\"center\">A</p><p align=\"center\">B</p><center>C</center>",
       "<center><p>A</p><p align=\"center\">B</p>C</center>", "<center><p>A</p><p>B</p>C</center>"},
  };
  for (const auto& c : cases) {
    const Text first = RunOption(c.option, Wrap(kBody, c.input, kBodyEnd));
    EXPECT_EQ(Show(first), Show(Wrap(kBody, c.first, kBodyEnd))) << c.input;
    EXPECT_EQ(Show(RunOption(c.option, first)), Show(Wrap(kBody, c.second, kBodyEnd))) << c.input;
  }
}

// Every corpus page, with each option alone: the run ends, and a second run
// on its output changes nothing (no page holds the patterns above).
TEST(Corpus, EachOptionAloneIsStable) {
  const auto pages = test::CorpusPages();
  if (pages.empty()) GTEST_SKIP() << "corpus not found";
  for (const int option : {9, 3, 7}) {
    int changed = 0;
    for (const auto& page : pages) {
      const Text input = DecodeAnsi(test::ReadFileBytes(page));
      const Text once = RunOption(option, input);
      if (once != input) ++changed;
      EXPECT_EQ(RunOption(option, once), once) << "option " << option << ": " << page;
    }
    // The corpus must exercise each rewrite, or the property says nothing.
    EXPECT_GT(changed, 0) << "option " << option;
  }
}

// A tag whose name starts at its third character (a "</" further in it puts
// it there) starts no removal, whether it is named font or th.
TEST(RemoveIneffectiveTags, NamesAfterTheSecondCharacterStartNothing) {
  ExpectRewrites(9, kRow, kRowEnd,
                 {
                     {"<xfont a</b><br></font>", "<xfont a</b><br></font>"},
                     {"<xth a</b><center>x</center>", "<xth a</b><center>x</center>"},
                     {"<Th><center>x</center>", "<Th>x"},
                 });
}

// Centring, with every progress value it reports: center end tags that walk
// 2 moves behind itself (inside a table between a pending block and the
// center tag that takes it in, or inside a table between the blocks of a
// run it opens) are still the ones walk 3 carries back across blanks. The
// first values are the tokenizer's.
TEST(OptimizeCentering, MovedEndTagsAndProgress) {
  struct Run {
    const char* input;
    const char* expected;
    std::vector<int64_t> steps;
  };
  const std::vector<Run> runs = {
      {"<p align=\"center\">a<table><tr><td>x</center> </td></tr></table><center>b</center> \r\n<p>c",
       "<center><p>a<table><tr><td>x</center> </td></tr></table>b</center> \r\n<p>c",
       {19, 27, 31, 35, 45, 51, 56, 64, 72, 82, 0,  1,  2,  3,  4,  5,  7,  8,  9,
        10, 11, 12, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29,
        30, 31, 32, 33, 34, 35, 36, 37, 38, 39, 40, 41, 42, 43, 44, 45, 46, 47}},
      {"<p align=\"center\">a<table><tr><td>x</center> </td></tr></table><p align=\"center\">b<p>c",
       "<center><p>a<table><tr><td>x</center> </td></tr></table><p>b</center><p>c",
       {19, 27, 31, 35, 45, 51, 56, 64, 82, 0,  1,  2,  3,  4,  5,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16,
        17, 18, 19, 20, 21, 22, 23, 24, 27, 28, 31, 32, 33, 34, 35, 36, 37, 38, 39, 40, 41, 42, 43, 0}},
  };
  for (const auto& r : runs) {
    test::RecordingReporter recorder;
    EXPECT_EQ(Show(RunOption(7, U(r.input), &recorder)), Show(U(r.expected))) << r.input;
    EXPECT_EQ(recorder.steps, r.steps) << r.input;
  }
}

}  // namespace
}  // namespace zempral
