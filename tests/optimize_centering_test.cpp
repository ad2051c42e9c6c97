// Centring optimisation (option 7): the reading of the list in stretches,
// and a plain model of the three walks checked against the pass.
#include "passes/optimize_centering.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "engine/run_driver.h"
#include "tests/test_support.h"
#include "tokens/token_ops.h"
#include "tokens/tokenizer.h"

namespace zempral {
namespace {

// Read in several stretches, the list gives the candidates of one reading:
// the same indices, and the same places for the center end tags and for
// the tags that matter outside runs with their depth changes, also where a
// stretch holds none or is empty, or candidates lie far apart.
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

// The pass and the model on pages drawn from the tags the walks act on and
// their look-alikes: nested and side-by-side center elements, centring divs,
// runs of centred blocks in and out of tables, blanks and text.
TEST(CentringModel, AgreesOnGeneratedPages) {
  const char* const vocabulary[] = {
      "<center>",
      "<CENTER>",
      "</center>",
      "</Center>",
      "<center >",
      "<p align=\"center\">",
      "<P ALIGN=\"CENTER\">",
      "<p>",
      "</p>",
      "<h2 align=\"center\">",
      "</h2>",
      "<li align=\"center\">",
      "<li>",
      "<hr align=\"center\">",
      "<table>",
      "</table>",
      "<tr><td>",
      "<div align=\"center\">",
      "</div>",
      "<div class=center>",
      "<br>",
      "</body>",
      "\r\n",
      " ",
      "\r\n ",
      "A",
      "B",
  };
  std::mt19937 rng(18);
  for (int round = 0; round < 20000; ++round) {
    std::string page = "<html><body>";
    const int length = round < 19900 ? static_cast<int>(rng() % 24) : 2000 + static_cast<int>(rng() % 2000);
    for (int k = 0; k < length; ++k) page += vocabulary[rng() % std::size(vocabulary)];
    page += "</body></html>";
    RunState state;
    Text document = test::U(page);
    Tokenize(state, document);
    CompactTokens(state);
    std::vector<Text> tokens;
    for (int64_t i = 0; i < state.TokenList.Size(); ++i) tokens.emplace_back(state.TokenList.At(i));
    const Text expected = CentringModel(std::move(tokens)).Run();
    test::Apply(OptimizeCentering, state, document);
    ReleaseDocument(state, document);
    ASSERT_EQ(test::Show(document), test::Show(expected)) << page;
  }
}

}  // namespace
}  // namespace zempral
