// Bold cells to header cells and bold paragraphs to headings, inside a
// document; a plain-array model of the walk checked against the pass on
// generated and corpus pages; properties of whole runs over the corpus.
#include "passes/bold_to_headers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <map>
#include <numeric>
#include <random>
#include <vector>

#include "codec/codec.h"
#include "engine/run_driver.h"
#include "tests/test_support.h"
#include "tokens/token_ops.h"
#include "tokens/tokenizer.h"

namespace zempral {
namespace {

using test::Show;
using test::U;

const std::string kHead = "<html><body>";
const std::string kTail = "</body></html>";

std::string Rewrite(const std::string& doc, bool headings) {
  RunState s;
  Text d = U(doc);
  s.SetOption(Option::kBoldHeadings, headings ? kTicked : kClear);
  test::Apply(BoldToHeaders, s, d);
  return Show(d);
}

// The fragment between a body start and a body end tag: the walk never
// treats a bold start tag in entry 0 as open and never examines the last
// token, so fragments only behave as intended inside a document.
std::string RewriteFragment(const std::string& fragment, bool headings) {
  return Rewrite(kHead + fragment + kTail, headings);
}

struct Case {
  const char* in;
  const char* out;
};

void ExpectFragments(const std::vector<Case>& cases, bool headings) {
  for (const auto& c : cases) {
    EXPECT_EQ(RewriteFragment(c.in, headings), Show(U(kHead + c.out + kTail))) << c.in;
  }
}

TEST(CellTagToHeader, CommonCellTagsWithBAndStrong) {
  struct Row {
    const char* cell;
    const char* header;
    bool with_b;
    bool with_strong;
  } rows[] = {
      {"<td>", "<th align=\"left\">", false, true},  // 17 > 4 + 3 + 4, but <= 4 + 8 + 9
      {"<td align=\"center\">", "<th>", true, true},
      {"<td valign=\"middle\">", "<th align=\"left\">", true, true},
      {"<td align=\"right\">", "<th align=\"right\">", true, true},
      {"<td align=center>", "<th align=center>", true, true},
  };
  for (const auto& r : rows) {
    for (const std::string bold : {"b", "strong"}) {
      const bool converted = bold == "b" ? r.with_b : r.with_strong;
      const std::string in = std::string(r.cell) + "<" + bold + ">N</" + bold + "></td>";
      const std::string out = converted ? std::string(r.header) + "N</th>" : in;
      EXPECT_EQ(RewriteFragment(in, false), Show(U(kHead + out + kTail))) << in;
    }
  }
}

TEST(BoldToHeaders, CellsTable) {
  ExpectFragments(
      {
          {"<td align=\"center\"><b>N</b></td>", "<th>N</th>"},
          {"<td><b>N</b></td>", "<td><b>N</b></td>"},
          {"<td><strong>N</strong></td>", "<th align=\"left\">N</th>"},
          {"<td valign=\"middle\" width=10><b>N</b></td>", "<th width=10 align=\"left\">N</th>"},
          {"<TD ALIGN=\"CENTER\"><B>N</B></td>", "<th>N</th>"},
          // Text and closed elements before the bold element become header text too.
          {"<td align=\"center\">x<b>N</b></td>", "<th>xN</th>"},
          {"<td align=\"center\"><i>x</i><b>N</b></td>", "<th><i>x</i>N</th>"},
          // The bold start tag must lie directly on the cell's entry.
          {"<td align=\"center\"><font color=red><b>N</b></font></td>",
           "<td align=\"center\"><font color=red><b>N</b></font></td>"},
          {"<td align=\"center\"><br><b>N</b></td>", "<td align=\"center\"><br><b>N</b></td>"},
          {"<td align=\"center\"><img src=a.gif><b>N</b></td>", "<td align=\"center\"><img src=a.gif><b>N</b></td>"},
          // The cell end tag must follow at once, exactly in lower case.
          {"<td align=\"center\"><b>N</b>\r\n</td>", "<td align=\"center\"><b>N</b>\r\n</td>"},
          {"<td align=\"center\"><b>N</b></TD>", "<td align=\"center\"><b>N</b></TD>"},
          // Bold tags with attributes or spaces are no bold tags.
          {"<td align=\"center\"><b class=x>N</b></td>", "<td align=\"center\"><b class=x>N</b></td>"},
          // strong first; in the b walk the b element sits in a header cell.
          {"<td align=\"center\"><strong><b>N</b></strong></td>", "<th><b>N</b></th>"},
          {"<td align=\"center\"><b>x<b>N</b></b></td>", "<td align=\"center\"><b>x<b>N</b></b></td>"},
          // An element that closes inside the bold element leaves the bold
          // start tag in its place on the stack, here right on the cell.
          {"<td align=\"center\"><font><b>x</font>N</b></td>", "<th><font>x</font>N</th>"},
          // A bold element left open across a cell end survives on the stack.
          {"<td><font><b>x</td><td align=\"center\"><i>N</i></b></td>",
           "<td><font><b>x</td><td align=\"center\"><i>N</i></b></td>"},
          // Empty inline elements go, only the innermost of nested ones.
          {"<i><b></b></i>", "<i></i>"},
          {"<a name=\"x\"></a><div></div>", "<div></div>"},
          {"<u><P></p></u>", "<u></u>"},
      },
      false);
}

TEST(BoldToHeaders, WholeDocumentsWithoutWrapper) {
  // The bold start tag in entry 0 is never open; the last token is never examined.
  EXPECT_EQ(Rewrite("<b>x</b>", true), "<b>x</b>");
  EXPECT_EQ(Rewrite("<b><p>T</p></b>", true), "<b><p>T</p></b>");
  // The sweep's look-ahead does reach the last token.
  EXPECT_EQ(Rewrite("<body><i></i>", false), "<body>");
  EXPECT_EQ(Rewrite("", true), "");
  EXPECT_EQ(Rewrite("<b>", true), "<b>");
}

TEST(BoldToHeaders, HeadingsTable) {
  ExpectFragments(
      {
          {"<b><p>T</p></b>", "<h4>T</h4>"},
          {"<b><p><font size=5>T</font></p></b>", "<h2>T</h2>"},
          {"<b><p><big>T</big></p></b>", "<h3>T</h3>"},
          {"<b><p><small>T</small></p></b>", "<h5>T</h5>"},
          {"<small><b><p>T</p></b></small>", "<small><h5>T</h5></small>"},
          {"<b><font size=5><p>T</p></font></b>", "<b><font size=5><h2>T</h2></font></b>"},
          {"<b><big>x</big><p>T</p></b>", "<b><big>x</big></b><h4>T</h4>"},
          {"<b><p><font size=7>T</font></p></b>", "<b><p><font size=7>T</font></p></b>"},
          // A two-digit size ("+7" normalises to 10) is no size from 1 to 6: no heading.
          {"<b><p><font size=+7>T</font></p></b>", "<b><p><font size=10>T</font></p></b>"},
          {"<b><p><font size=5>A</font><font size=4>B</font></p></b>",
           "<b><p><font size=5>A</font><font size=4>B</font></p></b>"},
          {"<b><p><font color=red size=5>T</font></p></b>", "<h2><font color=red>T</font></h2>"},
          {"<b><p align=center>T</p></b>", "<h4 align=center>T</h4>"},
          {"<b>x<p>T</p></b>", "<b>x</b><h4>T</h4>"},
          {"<b><p>T</p>x</b>", "<h4>T</h4><b>x</b>"},
          {"<b><p>A</p><p>B</p></b>", "<h4>A</h4><h4>B</h4>"},
          {"<b><p>A</p>x<p>B</p></b>", "<h4>A</h4><b>x</b><h4>B</h4>"},
          {"<b><p><i>T</i></p></b>", "<h4><i>T</i></h4>"},
          {"<b><i><p>T</i></p></b>", "<b></b><h4>T</h4>"},
          {"<b><p>T<i></p>x</i></b>", "<h4>T</h4><b><i>x</i></b>"},
          {"<b><p><img src=a>T</p></b>", "<h4>T</h4><b><img src=a></b>"},
          {"<b><pre>x</pre></b>", "<b><pre>x</pre></b>"},
          {"<td><b><p>T</p></b></td>", "<td><h4>T</h4></td>"},
          {"<td align=\"center\"><b><p>T</p></b></td>", "<th><p>T</p></th>"},
          {"<p><b>T</b></p>", "<p><b>T</b></p>"},
          {"<b>\r\n<p>T</p>\r\n</b>", "\r\n<h4>T</h4>\r\n"},
          {"<strong><p>T</p></strong>", "<h4>T</h4>"},
          {"<b><p>A<p><font size=5>B</font></p></b>", "<b><p>A</b><h2>B</h2>"},
          {"<b><p><span style=\"font-size:20px\">T</span></p></b>", "<h4><span style=\"font-size:20px\">T</span></h4>"},
          // The level scan reads the entries an earlier step left as they are
          // now: the font pair deleted from the first heading no longer
          // counts, so the font end tag before the second paragraph does not
          // close the big element.
          {"<b><p><font size=5>T</font></p>x</b><b><big><font>y</font><p>U</p></big></b>",
           "<h2>T</h2><b>x</b><b><big><font>y</font><h3>U</h3></big></b>"},
          // Tags moved to one side keep their document order.
          {"<b><p><img src=1><img src=2>T</p></b>", "<h4>T</h4><b><img src=1><img src=2></b>"},
          {"<b><i><u><p>T</u></i></p></b>", "<b><i></i></b><h4>T</h4>"},
          // The rescan stops at a tag with the bold name that is no bold tag,
          // and the step treats it as the bold end tag.
          {"<b><p>T</p><b class=x>y</b>", "<b><b class=x><h4>T</h4>y</b>"},
          {"<b><p>T</p>x<b class=x><p>U</p></b></b>", "<h4>T</h4><b>x<b class=x><p>U</p></b></b>"},
      },
      true);
}

TEST(BoldToHeaders, EndTagsCloseByTheNameAsTheTagNameRuleReadsIt) {
  // The end tag that closes the element the bold element opened in puts the
  // bold start tag on the cell's entry, so the cell converts exactly when
  // the end tag's name matches the element's name: names longer than eight
  // characters, names in another case, names that are not ASCII, and a
  // start tag whose name is read from its third character because it holds
  // a "</".
  ExpectFragments(
      {
          {"<td align=\"center\"><xyz a=\"</q\"><b>x</yz>N</b></td>", "<th><xyz a=\"</q\">x</yz>N</th>"},
          {"<td align=\"center\"><xyz a=\"</q\"><b>x</xyz>N</b></td>",
           "<td align=\"center\"><xyz a=\"</q\"><b>x</xyz>N</b></td>"},
          {"<td align=\"center\"><blockquote><b>x</BLOCKQUOTE>N</b></td>", "<th><blockquote>x</BLOCKQUOTE>N</th>"},
          {"<td align=\"center\"><BlockQuote><b>x</blockquotes>N</b></td>",
           "<td align=\"center\"><BlockQuote><b>x</blockquotes>N</b></td>"},
          {"<td align=\"center\"><font><b>x</font >N</b></td>", "<th><font>x</font >N</th>"},
          {"<td align=\"center\"><\xEF\xBD\x86\xEF\xBD\x8F><b>x</\xEF\xBD\x86\xEF\xBD\x8F>N</b></td>",
           "<th><\xEF\xBD\x86\xEF\xBD\x8F>x</\xEF\xBD\x86\xEF\xBD\x8F>N</th>"},
          // Full-width letters have no case to fold.
          {"<td align=\"center\"><\xEF\xBD\x86\xEF\xBD\x8F><b>x</\xEF\xBC\xA6\xEF\xBC\xAF>N</b></td>",
           "<td align=\"center\"><\xEF\xBD\x86\xEF\xBD\x8F><b>x</\xEF\xBC\xA6\xEF\xBC\xAF>N</b></td>"},
      },
      false);
}

TEST(BoldToHeaders, ABoldStartTagMadeByTheHeadingRewriteIsWalkedToo) {
  // Pairing "<st size=1rong>" with "</s>" cuts " size=1" out of it, which
  // leaves "<strong>" inside the heading after every other strong start
  // tag of the page; the strong walk goes on to it and to the end tag
  // that closes it.
  ExpectFragments(
      {
          {"<strong><p>T<st size=1rong></s></p></strong><p>U</p></strong>",
           "<h4>T<strong></s></h4></strong><h4>U</h4>"},
          {"<strong><p>T<st size=1rong></s></p></strong><td align=\"center\"><b>N</b></td>",
           "<h4>T<strong></s></h4><th>N</th>"},
      },
      true);
}

TEST(BoldToHeaders, StackEntriesFollowMovedTokens) {
  // The cell start tag inside the paragraph is moved twice by the heading
  // rewrite; a later bold element converts that cell through the entry left
  // on the stack, so the entry must still address the cell tag.
  ExpectFragments({{"<b><p><td align=\"center\">T</p>x</b></h4><b>N</b></td>", "<h4>T</h4><b><th>x</b></h4>N</th>"}},
                  true);
}

TEST(BoldToHeaders, HeadingsOnlyWhenOption6IsExactlyOne) {
  const std::string page = kHead + "<b><p>T</p></b>" + kTail;
  struct Row {
    int o5, o6;
    std::string out;
  } rows[] = {
      {1, 1, kHead + "<h4>T</h4>" + kTail},
      {1, 2, page},  // greyed counts as off
      {1, 0, page},
      {0, 1, page},  // option 6 alone does nothing
  };
  for (const auto& r : rows) {
    RunState s;
    s.Check1 = Options{};
    s.SetOption(Option::kBoldCells, r.o5);
    s.SetOption(Option::kBoldHeadings, r.o6);
    EXPECT_EQ(RewriteBytes(s, page), r.out) << r.o5 << "," << r.o6;
  }
}

TEST(BoldToHeaders, FrameKeepsEmptiedTokensAndReports) {
  RunState s;
  test::RecordingReporter r;
  s.reporter = &r;
  Text d = U(kHead + "<td align=\"center\"><b>N</b></td>" + kTail);
  s.InputLength = AnsiByteLength(d);
  Tokenize(s, d);
  CompactTokens(s);
  const int64_t last = s.LastIndex();
  r = test::RecordingReporter();
  s.SetOption(Option::kBoldHeadings, kClear);
  test::Apply(BoldToHeaders, s, d);
  EXPECT_EQ(Show(d), Show(U(kHead + "<th>N</th>" + kTail)));
  EXPECT_TRUE(s.TokensValid);
  EXPECT_EQ(s.LastIndex(), last);  // the emptied bold tags are still in the list
  ASSERT_EQ(r.statuses.size(), 1u);
  EXPECT_EQ(r.statuses[0], StatusText(s, StatusKindOf(Option::kBoldCells),
                                      AnsiByteLength(U(kHead + "<td align=\"center\"><b>N</b></td>" + kTail))));
  EXPECT_EQ(r.starts, (std::vector<int64_t>{last, last, last}));
  ASSERT_FALSE(r.steps.empty());
  EXPECT_EQ(*std::max_element(r.steps.begin(), r.steps.end()), last - 1);
  EXPECT_EQ(r.hides, 1);
}

// ---- A literal model of the pass on plain arrays.
//
// Entries are two arrays; every move updates the Index of every live entry
// and of the places the step tracks; the level scan reads entries 1 to
// pEnd - 1 each time; the pop searches down the stack. Slow and direct.
class Model {
 public:
  Model(std::vector<Text>& tokens, const RunState& state, bool headings)
      : t_(tokens), state_(state), headings_(headings) {}

  void Run() {
    for (const Text& name : {Text(u"strong"), Text(u"b")}) Walk(name);
    const int64_t last = Last();
    for (int64_t i = 0; i < last; ++i) {
      if (StartsWith(t_[i + 1], u"</") && TagName(t_[i]) == TagName(t_[i + 1]) && !StartsWith(t_[i], u"</") &&
          IsInlineTag(state_, t_[i])) {
        t_[i].clear();
        t_[i + 1].clear();
      }
    }
  }

 private:
  int64_t Last() const { return static_cast<int64_t>(t_.size()) - 1; }
  int64_t Top() const { return static_cast<int64_t>(text_.size()) - 1; }
  void SetTop(int64_t top) {
    text_.resize(static_cast<size_t>(top + 1));
    index_.resize(static_cast<size_t>(top + 1));
  }
  void PushEntry(const Text& s, int64_t index) {
    text_.push_back(s);
    index_.push_back(index);
  }

  void Walk(const Text& name) {
    n_ = name;
    SetTop(-1);
    slot_ = 0;
    i_ = 0;
    const int64_t last = Last();
    while (i_ < last) {
      const Text s = ToLower(t_[i_]);
      if (StartsWith(s, u"</")) {
        if (slot_ != 0 && s == u"</" + n_ + u">") {
          if (Contains(text_[slot_ - 1], u"<td") && t_[i_ + 1] == u"</td>" && CellToHeader(index_[slot_ - 1], i_)) {
            t_[index_[slot_]].clear();
            t_[i_].clear();
            t_[i_ + 1] = u"</th>";
          } else if (headings_) {
            Paragraphs();
          }
          slot_ = 0;
        }
        // After the step s is still the bold end text; i follows the bold end tag.
        Pop(TagName(s));
      } else if (StartsWith(s, u"<")) {
        PushEntry(s, i_);
        if (s == u"<" + n_ + u">") slot_ = Top();
      }
      ++i_;
    }
  }

  void Pop(const Text& name) {
    for (int64_t k = Top(); k >= 1; --k) {
      if (TagName(text_[k]) != name) continue;
      const Text bold_text = slot_ >= 1 ? text_[slot_] : Text();
      const int64_t bold_index = slot_ >= 1 ? index_[slot_] : 0;
      SetTop(k - 1);
      if (k <= slot_) {
        PushEntry(bold_text, bold_index);
        slot_ = k;
      }
      return;
    }
  }

  bool CellToHeader(int64_t a, int64_t b) {
    const int64_t limit = static_cast<int64_t>(t_[a].size() + 2 * t_[b].size()) - 1;
    Text t = u"<th" + (t_[a].size() > 3 ? t_[a].substr(3) : Text());
    ReplaceAll(t, u" valign=\"middle\"", u"");
    if (FindIgnoreCase(t, u" align") == kNpos) t = t.substr(0, t.size() - 1) + u" align=\"left\">";
    ReplaceAll(t, u" align=\"center\"", u"");
    if (static_cast<int64_t>(t.size()) > limit) return false;
    t_[a] = t;
    return true;
  }

  // MoveToken: the token lands one place beyond `to`; then every Index and
  // tracked place follows its token.
  void MoveToken(int64_t from, int64_t to) {
    const int64_t dest = from <= to ? to + 1 : to - 1;
    if (dest < 0 || dest > Last()) return;
    const Text moved = t_[from];
    t_.erase(t_.begin() + from);
    t_.insert(t_.begin() + dest, moved);
    auto follow = [&](int64_t& x) {
      if (x == from)
        x = dest;
      else if (from < dest && x > from && x <= dest)
        --x;
      else if (from > dest && x >= dest && x < from)
        ++x;
    };
    for (auto& x : index_) follow(x);
    for (int64_t* p : {&bold_start_, &i_, &head_start_, &head_end_}) follow(*p);
  }

  void SwapNeighbours(int64_t a, int64_t b) {
    std::swap(t_[a], t_[b]);
    auto follow = [&](int64_t& x) {
      if (x == a)
        x = b;
      else if (x == b)
        x = a;
    };
    for (auto& x : index_) follow(x);
    for (int64_t* p : {&bold_start_, &i_, &head_start_, &head_end_}) follow(*p);
  }

  // "Directly before": MoveToken lands one beyond its target, so a token
  // that stands just after the target is swapped with it instead.
  void PutBefore(int64_t token, int64_t target) {
    if (token == target + 1)
      SwapNeighbours(target, token);
    else if (token > target + 1)
      MoveToken(token, target + 1);
    else if (token < target - 1)
      MoveToken(token, target - 2);
  }

  void PutAfter(int64_t token, int64_t target) {
    if (token < target)
      MoveToken(token, target - 1);
    else if (token == target + 2)
      SwapNeighbours(target + 1, token);
    else if (token > target + 2)
      MoveToken(token, target + 2);
  }

  // Carries the token at *place past blanks; *place follows it.
  void Carry(int64_t* place, int direction) {
    while (*place + direction >= 0 && *place + direction <= Last() && IsBlank(t_[*place + direction])) {
      SwapNeighbours(*place, *place + direction);
    }
  }

  void Paragraphs() {
    // Rescan.
    i_ = index_[slot_] + 1;
    SetTop(slot_);
    for (;;) {
      if (i_ >= Last()) break;
      const Text name = TagName(t_[i_]);
      if (!(name == u"br" || name == u"hr" || name == u"script" || name.empty())) {
        if (name == n_) break;
        PushEntry(ToLower(t_[i_]), i_);
      }
      ++i_;
    }
    PushEntry(ToLower(t_[i_]), i_);
    bold_start_ = index_[slot_];
    // Search.
    bool seen = false;
    int64_t p_end = 0;
    for (int64_t k = Top() - 1; k >= slot_ + 1; --k) {
      const bool is_p = TagName(text_[k]) == u"p";
      if (is_p && StartsWith(text_[k], u"</")) {
        seen = true;
        p_end = k;
      } else if (is_p && seen) {
        seen = false;
        Examine(k, p_end);
      }
    }
  }

  void Examine(int64_t k, int64_t p_end) {
    const int64_t size = Level(k, p_end);
    if (size < 1 || size > 6) return;
    const Text digit(1, static_cast<char16_t>(u'0' + 7 - size));
    t_[index_[k]] = u"<h" + digit + (t_[index_[k]].size() > 2 ? t_[index_[k]].substr(2) : Text());
    t_[index_[p_end]] = u"</h" + digit + u">";
    text_[p_end] = t_[index_[p_end]];
    text_[k] = ToLower(t_[index_[k]]);
    head_start_ = index_[k];
    head_end_ = index_[p_end];
    Pair(k, p_end, size);
    MoveOut(k, p_end);
    MoveBold(k);
  }

  // The size for the paragraph from entry k to p_end: entries 1 to p_end - 1.
  int64_t Level(int64_t k, int64_t p_end) const {
    int64_t size = 3, depth = 0, sized = -1;
    bool inner = false;
    for (int64_t j = 1; j <= p_end - 1; ++j) {
      const Text& x = text_[j];
      int64_t v = 0;
      if (x == u"<small>") v = 2;
      if (x == u"<big>") v = 4;
      if (v == 0 && Contains(x, u"<font")) {
        ++depth;
        const size_t p = x.find(u"size=");
        if (p != kNpos) {
          // The size is the whole number after "size=" (see the pass).
          v = 0;
          for (size_t d = p + 5; d < x.size() && x[d] >= u'0' && x[d] <= u'9'; ++d) v = v * 10 + (x[d] - u'0');
          sized = depth;
        }
      }
      if (v != 0) {
        if (inner) {
          size = 0;
          break;
        }
        if (j > k) inner = true;
        size = v;
      }
      if (j < k && (x == u"</small>" || x == u"</big>")) size = 3;
      if (x == u"</font>") {
        if (j < k && depth == sized) size = 3;
        --depth;
      }
    }
    return size;
  }

  // Pairing, from the inside out.
  void Pair(int64_t k, int64_t& p_end, int64_t size) {
    int64_t j = p_end - 1;
    while (p_end - 1 > k + 1) {
      const Text right = j <= Top() ? text_[j] : Text();
      const Text left = j - 1 <= Top() ? text_[j - 1] : Text();
      if (right.size() > 2 && left.size() > 1 && right[2] == left[1]) {
        if (Contains(left, u"size")) {
          if (left == u"<font size=" + ToDecimal(size) + u">") {
            t_[index_[j - 1]].clear();
            t_[index_[j]].clear();
          } else if (left.find(u" size") != kNpos) {
            Text& tok = t_[index_[j - 1]];
            const size_t at = left.find(u" size");
            if (at < tok.size()) tok.erase(at, 7);
          }
        }
        if (left == u"<small>" || left == u"<big>") {
          t_[index_[j - 1]].clear();
          t_[index_[j]].clear();
        }
        text_.erase(text_.begin() + (j - 1), text_.begin() + (j + 1));
        index_.erase(index_.begin() + (j - 1), index_.begin() + (j + 1));
        p_end -= 2;
      }
      --j;
      if (j < k + 1) break;
    }
  }

  // Unpaired tags out: end tags in document order, the others last first.
  void MoveOut(int64_t k, int64_t p_end) {
    std::vector<size_t> ends, others;
    for (int64_t e = k + 1; e < p_end && e <= Top(); ++e) {
      (Contains(text_[e], u"</") ? ends : others).push_back(static_cast<size_t>(e));
    }
    for (size_t e : ends) {
      PutBefore(index_[e], head_start_);
      Carry(&index_[e], -1);
    }
    for (auto it = others.rbegin(); it != others.rend(); ++it) {
      PutAfter(index_[*it], head_end_);
      Carry(&index_[*it], +1);
    }
  }

  void MoveBold(int64_t k) {
    Carry(&i_, -1);
    Carry(&bold_start_, +1);
    if (i_ == head_end_ + 1) {
      PutBefore(i_, head_start_);
      SetTop(std::min(k, Top()));
    } else if (bold_start_ == head_start_ - 1) {
      PutAfter(bold_start_, head_end_);
    }
  }

  std::vector<Text>& t_;
  const RunState& state_;
  const bool headings_;
  Text n_;
  std::vector<Text> text_;
  std::vector<int64_t> index_;
  int64_t slot_ = 0;
  int64_t i_ = 0;
  int64_t bold_start_ = 0;
  int64_t head_start_ = 0;
  int64_t head_end_ = 0;
};

std::vector<Text> Tokens(const RunState& s) {
  std::vector<Text> out;
  for (int64_t i = 0; i < s.TokenList.Size(); ++i) out.emplace_back(s.TokenList.At(i));
  return out;
}

// The two lists side by side, differing tokens marked.
std::string Diff(const std::vector<Text>& got, const std::vector<Text>& expected) {
  std::string diff;
  for (size_t n = 0; n < std::max(got.size(), expected.size()); ++n) {
    const Text g = n < got.size() ? got[n] : u"(none)";
    const Text e = n < expected.size() ? expected[n] : u"(none)";
    diff += (g == e ? "  " : "! ") + Show(g) + " | " + Show(e) + "\n";
  }
  return diff;
}

// Runs the model and the pass on the same compacted tokens, the pass on
// each of `threads` threads; "" when they agree.
std::string Disagreement(const Text& document, bool headings, std::initializer_list<int> threads = {1}) {
  std::vector<Text> expected;
  bool modelled = false;
  for (const int count : threads) {
    RunState s;
    s.Threads = count;
    Text d = document;
    Tokenize(s, d);
    CompactTokens(s);
    if (!modelled) {
      expected = Tokens(s);
      Model(expected, s, headings).Run();
      modelled = true;
    }
    s.SetOption(Option::kBoldHeadings, headings ? kTicked : kClear);
    test::Apply(BoldToHeaders, s, d);
    const std::vector<Text> got = Tokens(s);
    if (got != expected) return Diff(got, expected) + " on " + std::to_string(count) + " threads";
  }
  return "";
}

// Tokens that generated pages are made of: bold tags and look-alikes, the
// tags the rewrites look at, tags they move, and blanks.
const char* const kVocabulary[] = {
    "<b>",
    "</b>",
    "<B>",
    "<strong>",
    "</strong>",
    "<b class=x>",
    "</b >",
    "<p>",
    "</p>",
    "<P align=center>",
    "<td>",
    "<td align=\"center\">",
    "</td>",
    "<font size=5>",
    "<font color=red size=2>",
    "<font size=7>",
    "<font size=10>",
    "</font>",
    "<big>",
    "</big>",
    "<small>",
    "</small>",
    "<i>",
    "</i>",
    "<u>",
    "</u>",
    "<img src=a>",
    "<br>",
    "<hr>",
    "<h1>",
    "</h2>",
    "<a href=x>",
    "</a>",
    "<table>",
    "</table>",
    "<tr>",
    "</tr>",
    "<!-- c -->",
    "\r\n",
    " ",
    "x",
    "T",
};

// Tokens for bold elements full of paragraphs: unpaired tags to move out,
// size tags, tags whose first letters pair them with the heading and bold
// end tags (h, b) in the one-letter comparison, and tags the rescan of a
// bold element passes over, in any case.
const char* const kParagraphVocabulary[] = {
    "<p>",
    "</p>",
    "<p>",
    "</p>",
    "<i>",
    "</i>",
    "</u>",
    "<img src=a>",
    "<img src=b>",
    "<big>",
    "</big>",
    "<font size=5>",
    "<font color=red size=2>",
    "<font size=10>",
    "</font>",
    "<h1>",
    "<head>",
    "</h2>",
    "<body>",
    "</b >",
    "<P>",
    "</P >",
    "<BR>",
    "<Hr>",
    "<SCRIPT>",
    "< >",
    "\r\n",
    " ",
    "x",
};

// Documents of up to `longest` tokens drawn from a vocabulary, between body
// tags; with `around_bold` inside one bold element.
template <size_t N>
std::vector<std::string> GeneratedPages(const char* const (&vocabulary)[N], bool around_bold, unsigned seed, int count,
                                        int longest = 40) {
  std::mt19937 rng(seed);
  std::uniform_int_distribution<size_t> pick(0, N - 1);
  std::uniform_int_distribution<int> length(1, longest);
  std::vector<std::string> pages;
  for (int round = 0; round < count; ++round) {
    std::string doc;
    for (int n = length(rng); n > 0; --n) doc += vocabulary[pick(rng)];
    pages.push_back(kHead + (around_bold ? "<b>" + doc + "</b>" : doc) + kTail);
  }
  return pages;
}

TEST(BoldToHeadersModel, AgreesOnGeneratedPages) {
  for (const std::string& doc : GeneratedPages(kVocabulary, false, 4, 10000)) {
    for (bool headings : {false, true}) {
      ASSERT_EQ(Disagreement(U(doc), headings), "") << doc << " headings=" << headings;
    }
  }
  for (const std::string& doc : GeneratedPages(kParagraphVocabulary, true, 6, 10000)) {
    ASSERT_EQ(Disagreement(U(doc), true), "") << doc;
  }
}

// Pages of thousands of tokens: the walk's name lookup clears out its dead
// records many times over, and many paragraph steps each move tokens in a
// span of their own.
TEST(BoldToHeadersModel, AgreesOnLongGeneratedPages) {
  for (const std::string& doc : GeneratedPages(kVocabulary, false, 7, 40, 6000)) {
    for (bool headings : {false, true}) {
      ASSERT_EQ(Disagreement(U(doc), headings), "") << doc << " headings=" << headings;
    }
  }
  for (const std::string& doc : GeneratedPages(kParagraphVocabulary, true, 8, 40, 6000)) {
    ASSERT_EQ(Disagreement(U(doc), true), "") << doc;
  }
}

// Tag names the table does not list are keyed by the walk from their text:
// a page with tens of thousands of different ones, some closed inside cells
// and bold paragraphs, comes out as the model has it.
TEST(BoldToHeadersModel, AgreesOnAPageWithManyUnlistedTagNames) {
  std::string doc = "<html><body><table><tr><td><b>a</b></td></tr></table><p><strong>b</strong></p>";
  for (int k = 0; k < 65400; ++k) doc += "<n" + std::to_string(k) + ">";
  for (int k = 0; k < 200; ++k) {
    const std::string name = "m" + std::to_string(k);
    doc += "<table><tr><td><" + name + ">c</" + name + "></td></tr></table>\r\n<p><b><" + name + ">t</" + name +
           "></b></p>\r\n";
  }
  doc += "</body></html>";
  for (bool headings : {false, true}) ASSERT_EQ(Disagreement(U(doc), headings), "") << "headings=" << headings;
}

// Pages long enough to be walked in stretches on several threads, where the
// quiet runs found ahead of the walk are taken whole: the pass agrees with
// the model. The tokens keep the stack shallow enough for the model's
// searches, and take in names the table does not list and raw blocks,
// which end quiet runs.
TEST(BoldToHeadersModel, AgreesOnLongPagesOnSeveralThreads) {
  // Mostly tags that open and close around text, now and then a bold
  // element, a converting cell or a tag that ends a quiet run.
  const char* const common[] = {
      "<tr>",   "</tr>", "<td align=\"center\">", "</td>", "<font size=5>", "</font>",  "<i>",  "</i>", "<div>",
      "</div>", "<br>",  "<img src=a>",           "</ul>", "<table>",       "</table>", "\r\n", "x"};
  const char* const rare[] = {
      "<b>",    "</b>",    "<B>",     "<strong>", "</strong>", "<b class=x>", "<td><b>x</b></td>",  "<b><p>T</p></b>",
      "<span>", "</span>", "<blink>", "</BLINK>", "<o:p>",     "</o:p>",      "<script>x</script>", "<!-- c -->"};
  std::mt19937 rng(12);
  std::string doc = kHead;
  while (doc.size() < 2600000) {
    doc += rng() % 16 != 0 ? common[rng() % std::size(common)] : rare[rng() % std::size(rare)];
  }
  doc += kTail;
  RunState probe;
  Text d = U(doc);
  Tokenize(probe, d);
  CompactTokens(probe);
  // At least two stretches of 2^17 tokens.
  ASSERT_GT(probe.TokenList.Size(), 2 << 17);
  for (const bool headings : {false, true}) ASSERT_EQ(Disagreement(U(doc), headings, {2, 8}), "") << headings;
}

// The speed tricks against their plain twins, on lists of look-alike
// tokens read in one stretch and in several.
const char* const kLookAlikes[] = {"<b>",
                                   "<B>",
                                   "<b >",
                                   "<b class=x>",
                                   "</b>",
                                   "<strong>",
                                   "</STRONG>",
                                   "<i>",
                                   "</i>",
                                   "<I>",
                                   "</i >",
                                   "<a href=x>",
                                   "</a>",
                                   "<span>",
                                   "</span>",
                                   "<blink>",
                                   "</blink>",
                                   "<o:p>",
                                   "</O:P>",
                                   "<td>",
                                   "</td>",
                                   "<>",
                                   "</>",
                                   "< >",
                                   "</ >",
                                   "<i </b>",
                                   "<i a=\"</i\">",
                                   "x",
                                   "",
                                   "\r\n",
                                   "<script>x</script>",
                                   "</i<script>",
                                   "<font size=2>",
                                   "</font>",
                                   "<u>",
                                   "</u>"};

std::vector<Text> LookAlikeList(unsigned seed) {
  std::vector<Text> out;
  for (const char* const t : test::ShuffledRounds(kLookAlikes, 400, seed)) out.push_back(U(t));
  return out;
}

TEST(BoldSpeedTricks, LastBoldStartAsThePlainSearchFindsIt) {
  for (const unsigned seed : {1u, 2u, 3u}) {
    const std::vector<Text> tokens = LookAlikeList(seed);
    RunState s;
    s.TokenList.AssignCopies(std::vector<TextView>(tokens.begin(), tokens.end()));
    // Also with every bold start tag from some point on made text.
    for (const int64_t cut : {int64_t{0}, s.TokenList.Size() / 2, s.TokenList.Size()}) {
      for (int64_t p = cut; p < s.TokenList.Size(); ++p) {
        if (EqualsLower(s.TokenList.At(p), u"<b>")) s.TokenList.Set(p, u"b");
      }
      for (const auto& [id, start] : {std::pair{TagId::kB, u"<b>"}, std::pair{TagId::kStrong, u"<strong>"}}) {
        const int64_t plain = PlainFindLastBoldStart(s.TokenList, start);
        for (const size_t parts : {1, 2, 3, 7}) {
          EXPECT_EQ(FindLastBoldStart(s.TokenList, id, start, parts), plain) << "parts " << parts << " cut " << cut;
        }
      }
    }
  }
}

TEST(BoldSpeedTricks, EmptyPairsAsThePlainSearchFindsThem) {
  for (const unsigned seed : {4u, 5u, 6u}) {
    const std::vector<Text> tokens = LookAlikeList(seed);
    RunState s;
    s.TokenList.AssignCopies(std::vector<TextView>(tokens.begin(), tokens.end()));
    const std::vector<uint64_t> plain = PlainFindEmptyPairs(s);
    size_t found = 0;
    for (const uint64_t w : plain) found += static_cast<size_t>(std::popcount(w));
    EXPECT_GT(found, 100u);
    for (const size_t parts : {1, 2, 3, 7}) EXPECT_EQ(FindEmptyPairs(s, parts), plain) << "parts " << parts;
  }
}

TEST(BoldSpeedTricks, HeaderCellTagsAsThePlainRewriteMakesThem) {
  // Cell tags put together from the attributes the rewrite looks for, their
  // look-alikes in other cases and cut short, and spaces that may meet
  // again when an attribute goes.
  const char16_t* const pieces[] = {u" valign=\"middle\"",
                                    u" VALIGN=\"Middle\"",
                                    u" align=\"center\"",
                                    u" Align=\"CENTER\"",
                                    u" align=\"left\"",
                                    u" align",
                                    u" alig",
                                    u" valign=\"mid",
                                    u" a",
                                    u" v",
                                    u" ",
                                    u" width=9",
                                    u"x",
                                    u"\"",
                                    u">",
                                    u"align=\"center\"",
                                    u"valign=\"middle\""};
  std::mt19937 rng(33);
  std::vector<Text> cells = {u"<td>",
                             u"<td",
                             u"<TD>",
                             u"<td align=\"center\">",
                             u"<td valign=\"middle\">",
                             u"<td  align=\"center\"align=\"center\">",
                             u"<td  valign=\"middle\"valign=\"middle\">"};
  for (int n = 0; n < 20000; ++n) {
    Text t = rng() % 2 != 0 ? u"<td" : u"<TD";
    for (size_t k = rng() % 5; k > 0; --k) t += pieces[rng() % std::size(pieces)];
    if (rng() % 8 != 0) t += u">";
    cells.push_back(t);
  }
  Text fast;
  Text plain;
  size_t centred = 0;
  for (const Text& cell : cells) {
    HeaderCellTag(cell, fast);
    PlainHeaderCellTag(cell, plain);
    EXPECT_EQ(Show(fast), Show(plain)) << Show(cell);
    centred += ContainsIgnoreCase(cell, u" align=\"center\"") && !Contains(plain, u"align") ? 1 : 0;
  }
  EXPECT_GT(centred, 1000u);
}

TEST(BoldSpeedTricks, CellStartsAsThePlainSearchFindsThem) {
  size_t held = 0;
  for (const char* const t : kLookAlikes) {
    const Text tag = U(t);
    for (const Text& s : {tag, tag + u"<TD", u"<p a=\"<tD\">" + tag, tag + u"<t", tag + u"<", tag + u"td"}) {
      EXPECT_EQ(HoldsCellStart(s), PlainHoldsCellStart(s)) << Show(s);
      held += PlainHoldsCellStart(s) ? 1 : 0;
    }
  }
  EXPECT_GT(held, 40u);
}

// The walk's token moves against a plain array of which token stands where:
// handles stay on their tokens, and the tokens' types go along with them,
// also for moves beyond the span the step announced (which the step itself
// never makes), and every handle is its index again at the end.
TEST(BoldWalkMoves, HandlesAndTypesFollowTheTokens) {
  RunState s;
  Text d = U(GeneratedPages(kVocabulary, false, 9, 1, 1)[0]);
  std::mt19937 rng(9);
  std::uniform_int_distribution<size_t> pick(0, std::size(kVocabulary) - 1);
  for (int n = 0; n < 400; ++n) d += U(kVocabulary[pick(rng)]);
  Tokenize(s, d);
  CompactTokens(s);
  const std::vector<Text> original = Tokens(s);
  const int64_t size = s.TokenList.Size();
  ASSERT_GT(size, 300);
  NameKeys keys;
  WalkBuffers buffers;
  BoldWalk walk(s, keys, buffers, u"b", true);
  std::vector<int64_t> at(static_cast<size_t>(size));  // original index of the token at each index
  std::iota(at.begin(), at.end(), 0);
  walk.BeginMoves(size / 2 - 2, size / 2 + 2);
  std::uniform_int_distribution<int64_t> index(0, size - 1);
  std::uniform_int_distribution<int64_t> offset(-6, 6);
  for (int round = 0; round < 400; ++round) {
    // Short moves around a point that wanders over the list.
    const int64_t a = index(rng) / 4 + size / 2 - size / 8;
    const int64_t b = std::clamp<int64_t>(a + offset(rng), 0, size - 1);
    const auto first = at.begin();
    switch (round % 3) {
      case 0:
        walk.MoveTokenTo(a, b);
        if (a < b) std::rotate(first + a, first + a + 1, first + b + 1);
        if (b < a) std::rotate(first + b, first + a, first + a + 1);
        break;
      case 1:
        walk.SwapTokens(a, b);
        std::swap(at[static_cast<size_t>(a)], at[static_cast<size_t>(b)]);
        break;
      default: {
        const int64_t lo = std::min(a, b);
        std::vector<int64_t> handles(first + lo, first + std::max(a, b) + 1);
        std::shuffle(handles.begin(), handles.end(), rng);
        walk.ArrangeTokens(lo, handles);
        std::copy(handles.begin(), handles.end(), first + lo);
      }
    }
    for (int64_t p = 0; p < size; ++p) {
      const int64_t h = at[static_cast<size_t>(p)];
      const TextView token = s.TokenList.At(p);
      ASSERT_EQ(Show(token), Show(original[static_cast<size_t>(h)])) << "round " << round << " index " << p;
      ASSERT_EQ(walk.HandleAt(p), h) << "round " << round << " index " << p;
      ASSERT_EQ(walk.Position(h), p) << "round " << round << " index " << p;
      ASSERT_EQ(s.TokenList.Type(p), ClassifyToken(token)) << "round " << round << " index " << p;
    }
  }
  walk.EndMoves(0);
  for (int64_t p = 0; p < size; ++p) {
    ASSERT_EQ(walk.HandleAt(p), p);
    ASSERT_EQ(walk.Position(p), p);
  }
}

TEST(BoldToHeadersModel, AgreesOnCorpusPages) {
  const auto pages = test::CorpusPages();
  if (pages.empty()) GTEST_SKIP() << "corpus not found";
  for (const auto& page : pages) {
    const Text document = DecodeAnsi(test::ReadFileBytes(page));
    for (bool headings : {false, true}) {
      ASSERT_EQ(Disagreement(document, headings), "") << page << " headings=" << headings;
    }
  }
}

// ---- Properties: nothing changes but these rewrites.

bool IsTag(TextView token) { return StartsWith(token, u"<"); }

// Tags a run with option 5 (and 6) may delete: bold tags, cell tags it
// renames, paragraph and size tags of headings, empty inline elements.
bool MayGo(const RunState& s, TextView tag) {
  const Text name = TagName(tag);
  return IsInlineTag(s, tag) || name == u"td" || name == u"big" || name == u"small";
}

// Tags a run may bring in: header cell tags, heading tags, and font start
// tags that lost their size attribute.
bool MayCome(TextView tag) {
  const Text name = TagName(tag);
  if (name == u"th" || name == u"font") return true;
  return name.size() == 2 && name[0] == u'h' && name[1] >= u'1' && name[1] <= u'6';
}

struct Split {
  Text text;  // every text token, in order
  std::vector<Text> tags;
};

Split SplitTokens(const Text& document) {
  RunState s;
  Text d = document;
  Tokenize(s, d);
  CompactTokens(s);
  Split out;
  for (int64_t i = 0; i < s.TokenList.Size(); ++i) {
    const TextView t = s.TokenList.At(i);
    if (IsTag(t)) {
      out.tags.emplace_back(t);
    } else {
      out.text.append(t);
    }
  }
  return out;
}

// "" when the output differs from the input only by these rewrites.
std::string OnlyTheseRewrites(const Text& input, const Text& output, bool headings) {
  const Split before = SplitTokens(input);
  const Split after = SplitTokens(output);
  // Only tags move, change or go, so the text read in order stays the same
  // (texts that met where tags went are one token now).
  if (after.text != before.text) return "text changed";
  RunState probe;
  if (!headings) {
    // Nothing moves and nothing grows: the tags are the input's tags in
    // order, less deleted ones, with data cells renamed to header cells.
    if (AnsiByteLength(output) > AnsiByteLength(input)) return "grew";
    size_t b = 0;
    for (const Text& tag : before.tags) {
      if (b < after.tags.size() &&
          (after.tags[b] == tag || (TagName(tag) == u"td" && TagName(after.tags[b]) == u"th"))) {
        ++b;
      } else if (!MayGo(probe, tag)) {
        return Show(tag) + " went";
      }
    }
    return b == after.tags.size() ? "" : "tags left over";
  }
  // With headings tags move: compare them as multisets.
  std::map<Text, int64_t> count;
  for (const Text& tag : before.tags) ++count[tag];
  for (const Text& tag : after.tags) --count[tag];
  for (const auto& [tag, c] : count) {
    if (c > 0 && !MayGo(probe, tag)) return Show(tag) + " went";
    if (c < 0 && !MayCome(tag)) return Show(tag) + " came";
  }
  return "";
}

TEST(BoldToHeadersProperty, OnlyTheseRewritesChangeGeneratedPages) {
  int changed = 0;
  for (const std::string& doc : GeneratedPages(kVocabulary, false, 5, 3000)) {
    for (bool headings : {false, true}) {
      const Text input = U(doc);
      Text output = input;
      RunState s;
      s.SetOption(Option::kBoldHeadings, headings ? kTicked : kClear);
      test::Apply(BoldToHeaders, s, output);
      ASSERT_EQ(OnlyTheseRewrites(input, output, headings), "") << doc << " headings=" << headings;
      changed += output != input;
    }
  }
  EXPECT_GT(changed, 600);
}

TEST(BoldToHeadersProperty, OnlyTheseRewritesChangeCorpusPages) {
  const auto pages = test::CorpusPages();
  if (pages.empty()) GTEST_SKIP() << "corpus not found";
  int changed = 0;
  for (const auto& path : pages) {
    const std::string bytes = test::ReadFileBytes(path);
    for (int o6 : {2, 1}) {
      RunState s;
      s.Check1 = Options{};
      s.SetOption(Option::kBoldCells, kTicked);
      s.SetOption(Option::kBoldHeadings, o6);
      const std::string out = RewriteBytes(s, bytes);
      ASSERT_EQ(OnlyTheseRewrites(DecodeAnsi(bytes), DecodeAnsi(out), o6 == 1), "") << path << " option 6=" << o6;
      changed += out != bytes;
    }
  }
  // The corpus has no bold cell or paragraph that converts; its changes are
  // empty inline elements (anchors mostly), on about one page in thirty.
  EXPECT_GT(changed, 0);
}

}  // namespace
}  // namespace zempral

namespace zempral {
namespace {

// A long list is read in stretches on several threads (the quiet runs, the
// last bold start tag, and the pairs of the final sweep): the page comes out
// as it does on one thread, also where nested empty elements and taken pairs meet the
// ends of stretches.
TEST(BoldToHeaders, LongPageOnSeveralThreadsAsOnOne) {
  // Mostly empty pairs, at either parity, so that pairs stand at the ends
  // of stretches.
  const char* pieces[] = {"<b></b>", "<i></i>", "<b><i></i></b>", "<font></font>", "<td><b>x</b></td>",
                          "<p>",     "<B></b>", "<span></span>",  "<div></div>",   "<u><u></u></u>",
                          "x"};
  std::mt19937 rng(3);
  std::string page;
  while (page.size() < 3000000) page += pieces[rng() % std::size(pieces)];
  // And a page whose only bold start tags that count stand at its two
  // ends, among tags that are not quite one, so that the walks look for
  // the last one across every stretch.
  std::string sparse = "<td align=\"center\"><strong>y</strong></td>";
  while (sparse.size() < 3000000) sparse += "<b class=x>z</b><strong >w</strong><p>\r\n";
  sparse += "<td align=\"center\"><b>x</b></td><i></i>";
  // And a page of open and stray tags in random order, whose walks keep a
  // deep stack and pop into it from far away, with cells and paragraphs
  // inside bold elements now and then.
  const char* tags[] = {"<table>", "<tr>", "</tr>", "<td align=\"center\">", "</td>", "<td>", "<font size=5>",
                        "</font>", "<font color=red>", "<p>", "</p>", "<div>", "</div>", "<br>", "<i>", "</i>", "<b>",
                        "</b>", "<strong>", "</strong>", "<b class=x>", "<span>", "</span>", "x", "\r\n", "<img src=a>",
                        "</table>", "<td align=\"center\"><b>y</b></td>", "<b><p>z</p></b>", "<li>", "</ul>",
                        // A converted cell's end tag closes the header cell, not the data cell.
                        "<th><font size=6><td align=\"center\"><b>x</b></td><b><p>z</p></b>"};
  // At the very start, a bold element that lands in the second entry.
  std::string stray = "<i></i><b><p>z</p></b>";
  while (stray.size() < 3000000) stray += tags[rng() % std::size(tags)];
  for (const std::string& input : {page, sparse, stray}) {
    std::string expected;
    std::vector<int64_t> expected_steps;
    for (const int threads : {1, 2, 5, 8}) {
      RunState s;
      s.Check1 = Options{};
      s.SetOption(Option::kBoldCells, kTicked);
      s.SetOption(Option::kBoldHeadings, kTicked);
      s.Threads = threads;
      test::RecordingReporter reporter;
      s.reporter = &reporter;
      const std::string out = RewriteBytes(s, input);
      if (threads == 1) {
        expected = out;
        expected_steps = reporter.steps;
        ASSERT_LT(out.size(), input.size());
      }
      EXPECT_TRUE(out == expected) << threads << " threads";
      EXPECT_EQ(reporter.steps, expected_steps) << threads << " threads";
      if (input == sparse) {
        EXPECT_EQ(out.substr(0, 10), "<th>y</th>");
        EXPECT_EQ(out.substr(out.size() - 10), "<th>x</th>");
      }
    }
  }
}

}  // namespace
}  // namespace zempral
