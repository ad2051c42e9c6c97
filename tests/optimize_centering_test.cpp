// Centring optimisation (option 7): fragments run through the driver, the
// corpus, the reading of the list in stretches, and a plain model of the
// three walks compared with the rewrite on generated pages.
#include "passes/optimize_centering.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <initializer_list>
#include <iterator>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "codec/codec.h"
#include "engine/run_driver.h"
#include "tests/test_support.h"
#include "tokens/token_ops.h"
#include "tokens/tokenizer.h"

namespace zempral {
namespace {

using test::kBody;
using test::kBodyEnd;
using test::Show;
using test::U;
using test::Wrap;

// Option 7 alone through the driver; with a reporter given, the run's
// reports go to it.
Text RunOption7(Text document, Reporter* reporter = nullptr, int threads = 1) {
  return test::RunOptionAlone(Option::kCentering, std::move(document), reporter, threads);
}
void ExpectRewrites(std::string_view before, std::string_view after, std::initializer_list<test::RewriteCase> cases) {
  test::ExpectRewrites(Option::kCentering, before, after, cases);
}

#define P "<p align=\"center\">"
#define DIV "<div align=\"center\">"

TEST(OptimizeCentering, Fragments) {
  ExpectRewrites(
      kBody, kBodyEnd,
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
      kBody, kBodyEnd,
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
      kBody, kBodyEnd,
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
  ExpectRewrites("", "",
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
  ExpectRewrites(kBody, kBodyEnd,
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
  ExpectRewrites(kBody, kBodyEnd,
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

// Centring, with every progress value it reports: center end tags that walk
// 2 moves behind itself (inside a table between a pending block and the
// center tag that takes it in, or inside a table between the blocks of a
// run it opens) are still the ones walk 3 carries back across blanks. The
// first values are the tokenizer's.
TEST(OptimizeCentering, MovedEndTagsAndProgress) {
  struct Case {
    const char* input;
    const char* expected;
    std::vector<int64_t> steps;
  };
  const std::vector<Case> runs = {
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
    EXPECT_EQ(Show(RunOption7(U(r.input), &recorder)), Show(U(r.expected))) << r.input;
    EXPECT_EQ(recorder.steps, r.steps) << r.input;
  }
}

// A run of centred blocks ended by a center tag leaves its last block's
// attribute; the next run finds that block inside a center element.
TEST(OptimizeCentering, SecondRunRewritesFurther) {
  const Text first =
      RunOption7(Wrap(kBody, "<p align=\"center\">A</p><p align=\"center\">B</p><center>C</center>", kBodyEnd));
  EXPECT_EQ(Show(first), Show(Wrap(kBody, "<center><p>A</p><p align=\"center\">B</p>C</center>", kBodyEnd)));
  EXPECT_EQ(Show(RunOption7(first)), Show(Wrap(kBody, "<center><p>A</p><p>B</p>C</center>", kBodyEnd)));
}

// Every corpus page: the run ends, and a second run on its output changes
// nothing (no page holds the pattern above).
TEST(OptimizeCentering, CorpusPagesAreStable) { test::ExpectCorpusPagesStable(Option::kCentering); }

// The quick removal of centring attributes must leave what the general
// replacement leaves, also where a removal brings a new attribute
// together from the text around it, in any letter case; and the quick
// search for the attribute finds what the plain one finds.
TEST(StripCentring, AgreesWithTheGeneralReplacement) {
  const char* const pieces[] = {" align=\"center\"",
                                " ALIGN=\"Center\"",
                                " align=\"",
                                "center\"",
                                " al",
                                " align=\002center\"",
                                " align\x1d\"center\"",
                                "ign=\"center\"",
                                " align=\"center",
                                "\"",
                                "<p",
                                ">",
                                " ",
                                "x"};
  std::mt19937 rng(20);
  for (int round = 0; round < 20000; ++round) {
    std::string text;
    for (int k = static_cast<int>(rng() % 8); k > 0; --k) text += pieces[rng() % std::size(pieces)];
    const Text t = U(text);
    Text quick = u"unchanged";
    Text plain = u"unchanged";
    ASSERT_EQ(StripCentringInto(t, quick), PlainStripCentringInto(t, plain)) << text;
    ASSERT_EQ(Show(quick), Show(plain)) << text;
    ASSERT_EQ(HoldsCentreAlign(t), PlainHoldsCentreAlign(t)) << text;
  }
}

// Read at once or in several stretches, the list gives the candidates of
// the plain reading token by token: the same indices, and the same places
// for the center end tags and for the tags that matter outside runs with
// their depth changes, also where a stretch holds none or is empty, or
// candidates lie far apart.
TEST(CentringCandidates, StretchesGiveOneReading) {
  const TextView tokens[] = {u"<p>",
                             u"<P align=\"center\">",
                             u"<p class=x align=\"CENTER\">",
                             u"<p class=\"wide\">",
                             u"<h2 align=\"center\">",
                             u"<h7 style=\"x\" id=\"y\">",
                             u"<li>",
                             u"<LI align=\"center\">",
                             u"<table>",
                             u"<TABLE width=1>",
                             u"</table>",
                             u"</TABLE >",
                             u"<tablex>",
                             u"<table a</b>",
                             u"</table>x",
                             u"<script>a</script>",
                             u"<center>",
                             u"<CENTER>",
                             u"</center>",
                             u"</CENTER>",
                             u"</centre>",
                             u"<center >",
                             u"<tr>",
                             u"</p>",
                             u"<br>",
                             u"<",
                             u"</",
                             u"x",
                             u"\r\n",
                             u""};
  std::mt19937 rng(7);
  std::vector<TextView> list;
  for (int round = 0; round < 12; ++round) {
    std::vector<TextView> some(std::begin(tokens), std::end(tokens));
    std::shuffle(some.begin(), some.end(), rng);
    list.insert(list.end(), some.begin(), some.end());
    // A stretch of text alone, once longer than a short distance between
    // candidates can tell.
    list.insert(list.end(), round == 5 ? 140000 : 40, u"text");
  }
  const std::vector<TextView> lists[] = {list, {u"<center>", u"x", u"</center>"}, {}};
  for (const std::vector<TextView>& texts : lists) {
    RunState s;
    s.TokenList.AssignCopies(texts);
    const CentringCandidates one = PlainFindCentringCandidates(s.TokenList);
    if (texts.size() > 3) {
      ASSERT_FALSE(one.center_ends.empty());
      ASSERT_FALSE(one.outside_runs.empty());
      ASSERT_LT(one.outside_runs.size(), one.tokens.size());
    }
    for (const size_t stretches : {1, 2, 3, 7}) {
      const CentringCandidates several = FindCentringCandidates(s.TokenList, stretches);
      EXPECT_EQ(several.tokens, one.tokens) << stretches << " stretches of " << texts.size();
      EXPECT_EQ(several.center_ends, one.center_ends) << stretches << " stretches of " << texts.size();
      EXPECT_EQ(several.outside_runs, one.outside_runs) << stretches << " stretches of " << texts.size();
      EXPECT_EQ(several.depth_changes, one.depth_changes) << stretches << " stretches of " << texts.size();
    }
  }
}

// The texts become the list's tokens as slices of one source text, as the
// tokenizer makes them.
void AssignSlices(TokenStore& list, const std::vector<TextView>& texts) {
  Text source;
  for (const TextView t : texts) source += t;
  list.Reset(source);
  TokenStore::SlotList slots;
  size_t at = 0;
  for (const TextView t : texts) {
    slots.push_back(list.SourceSlot(at, t.size(), FastClassifyToken(t)));
    at += t.size();
  }
  list.AssignTokens(std::move(slots));
}

// The search of the text between the candidates finds the first tag or raw
// block holding "</body", in any case, as a reading token by token does:
// not a match in a text, nor one across two tokens, also where changed
// tokens break the text into pieces.
TEST(CentringCandidates, BodyEndFoundByPieces) {
  const TextView tokens[] = {u"</body>",    u"</BODY >",
                             u"<p </Body>", u"<!-- </body> -->",
                             u"<x </body",  u"<script>\"</body>\"</script>",
                             u"x</body>",   u"<",
                             u"/body>",     u"</",
                             u"body>",      u"</bod",
                             u"<br>",       u"</p>",
                             u"text",       u"\r\n"};
  std::mt19937 rng(11);
  for (int round = 0; round < 300; ++round) {
    // A few long lists, asked about stretches here and there.
    const bool long_list = round % 100 == 0;
    const size_t count = long_list ? 60000 : 1 + rng() % 40;
    std::vector<TextView> texts;
    for (size_t k = 0; k < count; ++k) {
      // Mostly tokens that hold no match, so that a match is often far off.
      texts.push_back(rng() % 4 == 0 ? tokens[rng() % std::size(tokens)] : tokens[7 + rng() % (std::size(tokens) - 7)]);
    }
    RunState s;
    TokenStore& list = s.TokenList;
    AssignSlices(list, texts);
    // Some tokens are written again, into the store's own blocks.
    for (size_t k = 0; k < count; ++k) {
      if (rng() % 5 == 0) list.Set(static_cast<int64_t>(k), Text(texts[k]));
    }
    const auto size = static_cast<int64_t>(count);
    if (!long_list) {
      for (int64_t from = 0; from <= size; ++from) {
        for (int64_t to = from; to <= size; ++to) {
          ASSERT_EQ(FindBodyEnd(list, from, to), PlainFindBodyEnd(list, from, to)) << from << " to " << to;
        }
      }
      continue;
    }
    for (int k = 0; k < 3000; ++k) {
      const auto from = static_cast<int64_t>(rng() % count);
      const int64_t to = std::min<int64_t>(size, from + static_cast<int64_t>(rng() % 400));
      ASSERT_EQ(FindBodyEnd(list, from, to), PlainFindBodyEnd(list, from, to)) << from << " to " << to;
    }
  }
}

// Outside runs, and inside tables, table tags are counted without being
// read; one that walk 1 emptied (it held "center" after a center element
// closed across a div boundary) is no longer a table tag.
TEST(OptimizeCentering, TableDepthAcrossJoinedCenters) {
  const struct {
    const char* input;
    const char* expected;
  } cases[] = {
      {"<table><tr><td><center>a</td></tr></table></center></div><table class=center><center>b</center>"
       "<p align=\"center\">x</p><p align=\"center\">y</p><p>z</p>",
       "<table><tr><td><center>a</td></tr></table>b<p>x</p><p>y</p></center><p>z</p>"},
      {"<table><tr><td><center>a</td></tr></table></center></div><table class=x><center>b</center>"
       "<p align=\"center\">x</p><p align=\"center\">y</p><p>z</p>",
       "<table><tr><td><center>a</td></tr></table></center></div><table class=x><center>b</center>"
       "<p align=\"center\">x</p><p align=\"center\">y</p><p>z</p>"},
      {"<TABLE><tr><td><p align=\"center\">a</p><p align=\"center\">b</p></td></tr></TABLE><p align=\"center\">x</p>"
       "<table><p align=\"center\">c</p></table><h2 align=\"center\">y</h2><p>z</p>",
       "<TABLE><tr><td><p align=\"center\">a</p><p align=\"center\">b</p></td></tr></TABLE><center><p>x</p>"
       "<table><p align=\"center\">c</p></table><h2>y</h2></center><p>z</p>"},
      {"<center><table><tr><td>a</td></tr></table><p align=\"center\">x</p><p align=\"center\">y</p></center>",
       "<center><table><tr><td>a</td></tr></table><p>x</p><p>y</p></center>"},
  };
  for (const auto& c : cases) {
    RunState state;
    state.Check1 = Options{};
    state.SetOption(Option::kCentering, kTicked);
    Text document = test::U(std::string("<html><body>") + c.input + "</body></html>");
    RunPasses(state, document);
    EXPECT_EQ(test::Show(document), test::Show(test::U(std::string("<html><body>") + c.expected + "</body></html>")))
        << c.input;
  }
}

// ---- A plain model of the pass on an array of tokens: every walk visits
// every index, and every move, insertion and removal is done on the array.
class CentringModel {
 public:
  explicit CentringModel(std::vector<Text> tokens) : t_(std::move(tokens)) {}

  Text Run() {
    Walk([this](int64_t& i) { JoinStep(i); });
    Walk([this](int64_t& i) { ShareStep(i); });
    Walk([this](int64_t& i) { LeftoverStep(i); });
    // Compaction, then joining.
    Text out;
    bool last_break = false;
    bool any = false;
    for (const Text& token : t_) {
      if (token.empty()) continue;
      const bool bare_break = token == u"\r\n";
      if (bare_break && last_break && any) continue;
      out += token;
      last_break = bare_break;
      any = true;
    }
    return out;
  }

 private:
  int64_t Last() const { return static_cast<int64_t>(t_.size()) - 1; }
  Text Lower(int64_t i) const { return i >= 0 && i <= Last() ? ToLower(t_[static_cast<size_t>(i)]) : Text(); }
  Text& At(int64_t i) { return t_[static_cast<size_t>(i)]; }
  bool Is(int64_t i, TextView lower) const { return i >= 0 && i <= Last() && Lower(i) == lower; }
  bool Blank(int64_t i) const { return i >= 0 && i <= Last() && IsBlank(t_[static_cast<size_t>(i)]); }
  void SkipBlanks(int64_t& i, int64_t direction) {
    while (Blank(i + direction)) {
      std::swap(At(i), At(i + direction));
      i += direction;
    }
  }
  void InsertBefore(int64_t& x, TextView token) {
    t_.insert(t_.begin() + x, Text(token));
    ++x;
  }
  void Strip(int64_t x) { ReplaceAll(At(x), u" align=\"center\"", u""); }
  bool CentringDiv(int64_t i) const { return i >= 0 && Contains(Lower(i), u"<div align=\"center\""); }
  bool BlockTag(TextView token) const {
    if (Contains(token, u"</")) return false;
    const Text name = TagName(token);
    return name == u"p" || name == u"li" || (name >= u"h1" && name <= u"h6");
  }

  template <typename Step>
  void Walk(Step step) {
    for (int64_t i = 0; i < Last(); ++i) step(i);
  }

  void JoinStep(int64_t& i) {
    if (!Is(i, u"</center>")) return;
    SkipBlanks(i, +1);
    if (Is(i + 1, u"<center>")) {
      At(i) = u"<br>";
      At(i + 1).clear();
      SkipBlanks(i, -1);
    } else if (Is(i + 1, u"</div>") && i + 2 <= Last() && Contains(At(i + 2), u"center") && Is(i + 3, u"<center>")) {
      for (int64_t x = i; x <= i + 3; ++x) At(x).clear();
      if (i + 4 <= Last() && TrimSpaces(At(i + 4)) == u"\r\n") At(i + 4).clear();
    }
  }

  void ShareStep(int64_t& i) {
    const Text t = Lower(i);
    if (StartsWith(t, u"</table>")) --depth_;
    if (StartsWith(t, u"<table")) ++depth_;
    if (depth_ != 0 || !StartsWith(t, u"<")) return;
    if (!open_) {
      if ((StartsWith(t, u"<h") || StartsWith(t, u"<p")) && Contains(t, u" align=\"center\"")) {
        open_ = true;
        anchor_ = i;
        run_ = 1;
      } else if (t == u"<center>") {
        open_ = true;
        anchor_ = -1;
        centers_ = 1;
        if (CentringDiv(i - 1)) At(i - 1).clear();
      }
      return;
    }
    if (t == u"</center>") {
      if (centers_ > 1) {
        --centers_;
        return;
      }
      centers_ = 0;
      open_ = false;
      anchor_ = -1;
      if (Is(i + 1, u"</div>")) At(i + 1).clear();
    } else if (t == u"<center>") {
      if (centers_++ > 0) return;
      if (CentringDiv(i - 1)) At(i - 1).clear();
      if (run_ == 1 && anchor_ >= 0) {
        const Text center = At(i);
        t_.erase(t_.begin() + i);
        t_.insert(t_.begin() + anchor_, center);
        ++anchor_;
        Strip(anchor_);
      } else {
        At(i).clear();
      }
      anchor_ = -1;
    } else if (Contains(t, u"</")) {
      if (run_ > 1 && Contains(t, u"</body")) {
        if (anchor_ >= 0) Strip(anchor_);
        InsertBefore(i, u"</center>");
      }
    } else if (BlockTag(t)) {
      const bool centred = Contains(t, u"align=\"center\"");
      if (anchor_ < 0) {
        if (centred) Strip(i);
      } else if (centred) {
        if (++run_ == 2) {
          InsertBefore(anchor_, u"<center>");
          ++i;
        }
        Strip(anchor_);
        anchor_ = i;
      } else {
        if (run_ != 1) {
          Strip(anchor_);
          InsertBefore(i, u"</center>");
        }
        open_ = false;
        anchor_ = -1;
        run_ = 0;
      }
    }
  }

  void LeftoverStep(int64_t& i) {
    if (!Is(i, u"</center>")) return;
    SkipBlanks(i, +1);
    if (Is(i + 1, u"<center>")) {
      At(i).clear();
      At(i + 1).clear();
    } else {
      SkipBlanks(i, -1);
    }
  }

  std::vector<Text> t_;
  int64_t depth_ = 0;
  bool open_ = false;
  int64_t anchor_ = -1;
  int64_t run_ = 0;
  int64_t centers_ = 0;
};

// The model's output for a page, from the tokens the rewrite starts with.
Text ModelOutput(const Text& page) {
  RunState state;
  Tokenize(state, page);
  CompactTokens(state);
  std::vector<Text> tokens;
  for (int64_t i = 0; i < state.TokenList.Size(); ++i) tokens.emplace_back(state.TokenList.At(i));
  return CentringModel(std::move(tokens)).Run();
}

Text Rewritten(const Text& page, int threads) { return test::ApplyOnThreads(OptimizeCentering, page, threads); }

// The tags the walks act on and their look-alikes: nested and side-by-side
// center elements, centring divs, runs of centred blocks in and out of
// tables, tags that only begin like a table or block tag, names after a
// "</", the attribute without its space, blanks and text.
const char* const kVocabulary[] = {
    "<center>",
    "<CENTER>",
    "</center>",
    "</Center>",
    "<center >",
    "<center x</b>",
    "<p align=\"center\">",
    "<P ALIGN=\"CENTER\">",
    "<p valign=\"center\">",
    "<p x</b> align=\"center\">",
    "<p>",
    "</p>",
    "<h2 align=\"center\">",
    "<h1x align=\"center\">",
    "</h2>",
    "<li align=\"center\">",
    "<li>",
    "<LI>",
    "<hr align=\"center\">",
    "<pre align=\"center\">",
    "<table>",
    "<TABLE width=1>",
    "<tablex>",
    "</table>",
    "</TABLE >",
    "<tr><td>",
    "<div align=\"center\">",
    "</div>",
    "<div class=center>",
    "<br>",
    "</body>",
    "</body x>",
    "\r\n",
    " ",
    "\r\n ",
    "A",
    "B",
};

TEST(CentringModel, AgreesOnGeneratedPages) {
  std::mt19937 rng(18);
  for (int round = 0; round < 20000; ++round) {
    std::string page = "<html><body>";
    const int length = round < 19900 ? static_cast<int>(rng() % 24) : 2000 + static_cast<int>(rng() % 2000);
    for (int k = 0; k < length; ++k) page += kVocabulary[rng() % std::size(kVocabulary)];
    page += "</body></html>";
    const Text document = test::U(page);
    ASSERT_EQ(test::Show(Rewritten(document, 1)), test::Show(ModelOutput(document))) << page;
  }
}

// Long pages, read in stretches on several threads: short bursts of the
// vocabulary between long quiet stretches that the walks pass over.
TEST(CentringModel, AgreesOnLongPagesOnSeveralThreads) {
  const char* const quiet[] = {"A", "<br>", "\r\n", "<b>", "</b>", "<img src=x>"};
  std::mt19937 rng(19);
  std::string page = "<html><body>";
  while (page.size() < 2500000) {
    for (int k = 0; k < 20; ++k) page += kVocabulary[rng() % std::size(kVocabulary)];
    for (int k = static_cast<int>(rng() % 300); k > 0; --k) page += quiet[rng() % std::size(quiet)];
  }
  page += "</body></html>";
  const Text document = test::U(page);
  const Text expected = ModelOutput(document);
  ASSERT_NE(expected, document);
  for (const int threads : {1, 3, 8}) EXPECT_TRUE(Rewritten(document, threads) == expected) << threads << " threads";
}

}  // namespace
}  // namespace zempral
