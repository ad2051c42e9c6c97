// Centring optimisation (option 7): the reading of the list in stretches.
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <random>
#include <vector>

#include "passes/optimize_centering.h"

namespace zempral {
namespace {

// Read in several stretches, the list gives the candidates of one reading:
// the same indices, and the same places for the center end tags and for
// the tags that matter outside runs, also where a stretch holds none or is
// empty.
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
    // A stretch of text alone.
    list.insert(list.end(), 40, u"text");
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
    }
  }
}

}  // namespace
}  // namespace zempral
