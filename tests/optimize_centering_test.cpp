// Centring optimisation (option 7): the reading of the list in stretches.
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "app/run_driver.h"
#include "passes/optimize_centering.h"
#include "tests/test_support.h"

namespace zempral {
namespace {

// Read in several stretches, the list gives the candidates of one reading:
// the same indices, and the same places for the center end tags and for
// the tags that matter outside runs with their depth changes, also where a
// stretch holds none or is empty, or candidates lie far apart.
TEST(CentringCandidates, StretchesGiveOneReading) {
  const TextView tokens[] = {u"<p>", u"<P align=\"center\">", u"<p class=x align=\"CENTER\">", u"<p class=\"wide\">",
                             u"<h2 align=\"center\">", u"<h7 style=\"x\" id=\"y\">", u"<li>", u"<LI align=\"center\">",
                             u"<table>", u"<TABLE width=1>", u"</table>", u"</TABLE >", u"<center>", u"<CENTER>",
                             u"</center>", u"</CENTER>", u"</centre>", u"<center >", u"<tr>", u"</p>", u"<br>",
                             u"<", u"</", u"x", u"\r\n", u""};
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
    const CentringCandidates one = FindCentringCandidates(s.TokenList);
    if (texts.size() > 3) {
      ASSERT_FALSE(one.center_ends.empty());
      ASSERT_FALSE(one.outside_runs.empty());
      ASSERT_LT(one.outside_runs.size(), one.tokens.size());
    }
    for (const size_t parts : {2, 3, 7}) {
      const CentringCandidates several = FindCentringCandidates(s.TokenList, parts);
      EXPECT_EQ(several.tokens, one.tokens) << parts << " parts of " << texts.size();
      EXPECT_EQ(several.center_ends, one.center_ends) << parts << " parts of " << texts.size();
      EXPECT_EQ(several.outside_runs, one.outside_runs) << parts << " parts of " << texts.size();
      EXPECT_EQ(several.depth_changes, one.depth_changes) << parts << " parts of " << texts.size();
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
    state.Check1[7] = 1;
    Text document = test::U(std::string("<html><body>") + c.input + "</body></html>");
    RunPasses(state, document);
    EXPECT_EQ(test::Show(document), test::Show(test::U(std::string("<html><body>") + c.expected + "</body></html>")))
        << c.input;
  }
}

}  // namespace
}  // namespace zempral
