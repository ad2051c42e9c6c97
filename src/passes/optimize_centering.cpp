// Centring optimisation (option 7).
//
// Pages often centre neighbouring blocks one by one, each paragraph or
// heading with its own ' align="center"', or wrap centred content in both a
// centring div and a center element. This pass writes the same centring with
// fewer bytes, in three walks:
//  1. a center element closed and reopened with only blanks between becomes
//     one element with a break where the first ended; one closed and reopened
//     across a centring div boundary becomes one element without a break;
//  2. outside tables, from the second centred block of a run on, the run
//     shares one center element and its blocks drop their attribute; a
//     centring div directly around a center element goes, and a center
//     element met while one centred block is pending takes that block in;
//  3. center elements that walk 2 left side by side are joined.
// Centred content stays centred and uncentred content stays uncentred; a
// single centred block keeps its attribute, and nothing inside a table is
// touched by walk 2.
#include "passes/optimize_centering.h"
#include "passes/pass_frame.h"

#include <algorithm>
#include <optional>
#include <vector>

#include "app/codec.h"
#include "tokens/token_ops.h"
#include "tokens/tokenizer.h"

namespace zempral {

namespace {

constexpr TextView kCentreAlign = u" align=\"center\"";
constexpr TextView kCentreAlignBare = u"align=\"center\"";
constexpr TextView kCentringDiv = u"<div align=\"center\"";

// Removes every ' align="center"' from token x, in any letter case.
void Strip(TokenStore& list, int64_t x) {
  Text stripped;
  if (ReplaceAllInto(list.At(x), kCentreAlign, u"", stripped)) list.Set(x, stripped);
}

bool TokenHasCentringDiv(const RunState& state, int64_t i) {
  const auto t = TokenAt(state, i);
  return t && ContainsIgnoreCase(*t, kCentringDiv);
}

// Token i with leading and trailing spaces (spaces only) removed is CR LF.
bool IsSpacedCrLf(const RunState& state, int64_t i) {
  const auto t = TokenAt(state, i);
  return t && TrimSpaces(*t) == u"\r\n";
}

// A start tag named p, li, or h1 to h6 (by plain character order, so any
// name from "h1" up to "h6" counts).
bool IsBlockTag(TextView token) {
  if (Contains(token, u"</")) return false;
  const TextView name = RawTagName(token);
  if (name.empty()) return false;
  const char16_t first = LowerAscii(name[0]);
  if (name.size() == 1) return first == u'p';
  if (first == u'l') return name.size() == 2 && LowerAscii(name[1]) == u'i';
  // "h" followed by anything from "1" up to "6": a second character from 1
  // to 5 (what follows it does not matter), or a 6 that ends the name. A
  // letter, in either case, comes after every digit.
  if (first != u'h') return false;
  const char16_t second = name[1];
  return (second >= u'1' && second <= u'5') || (second == u'6' && name.size() == 2);
}

// Whether the token is "</center>" in any letter case.
bool IsCenterEnd(TextView token) { return token.size() == 9 && EqualsLower(token, u"</center>"); }

// Whether walk 2 can act on the token, in some state: a table tag, a center
// tag, or a tag named like a block (p, li, h1 to h6: first letter p, l or
// h), which includes every p or h tag with a centring attribute. The one
// other tag it acts on, one holding "</body" while a run of two or more
// blocks is open, it finds by looking at every tag in that state. Walks 1
// and 3 act only on center end tags, which are among these.
bool MayMatterToSharing(TextView t) {
  if (t.size() < 2 || t[0] != u'<') return false;
  switch (LowerAscii(t[1])) {
    case u'p':
    case u'l':
    case u'h':
      return true;
    case u't':
      return StartsWithLower(t, u"<table");
    case u'c':
      return EqualsLower(t, u"<center>");
    case u'/':
      return IsCenterEnd(t) || StartsWithLower(t, u"</table>");
    default:
      return false;
  }
}

// The indices of the tokens MayMatterToSharing accepts, in list order.
std::vector<int64_t> FindCandidates(const TokenStore& list) {
  std::vector<int64_t> found;
  const int64_t size = list.Size();
  for (int64_t i = list.FindToken(0, size, MayMatterToSharing); i < size; i = list.FindToken(i + 1, size, MayMatterToSharing)) {
    found.push_back(i);
  }
  return found;
}

// Walks 1 and 3: i runs from 0 while it is below the current last index,
// and the step runs at center end tags only; a step may move i. `base` is
// the walk's offset on the progress bar, times the current last index.
// The center end tags are among `candidates` (ascending), so the walk jumps
// from one to the next and steps the bar over the tokens between at once.
// After a step that leaves the center end tag in the list at i, its
// candidate is moved there, so that walk 2 finds it.
template <typename Step>
void WalkCenterEnds(RunState& state, int64_t base, std::vector<int64_t>& candidates, Step step) {
  TokenStore& list = state.TokenList;
  int64_t i = 0;
  for (int64_t& at : candidates) {
    const int64_t last = list.LastIndex();
    if (at >= last) break;
    if (at < i || !IsCenterEnd(list.At(at))) continue;
    if (at > i) ProgressSteps(state, base * last + i, base * last + at - 1);
    i = at;
    step(i);
    // A center end tag is only carried across blank tokens, which are never
    // candidates, so the candidates stay in order.
    if (IsCenterEnd(list.At(i))) at = i;
    ProgressStep(state, base * list.LastIndex() + i);
    ++i;
  }
  const int64_t last = list.LastIndex();
  if (i < last) ProgressSteps(state, base * last + i, base * last + last - 1);
}

// When token i is a center end tag, carries it right past the blank tokens
// after it (i follows) and says so.
bool CarryCenterEndRight(RunState& state, int64_t& i) {
  if (!IsCenterEnd(state.TokenList.At(i))) return false;
  SkipBlankTokens(state, i, +1);
  return true;
}

// Phase 1: a center end tag that meets, across blanks, another center
// element or a centring div boundary followed by one.
void JoinAdjacentCenters(RunState& state, std::vector<int64_t>& candidates) {
  TokenStore& list = state.TokenList;
  WalkCenterEnds(state, 0, candidates, [&](int64_t& i) {
    if (!CarryCenterEndRight(state, i)) return;
    if (TokenEqualsLower(state, i + 1, u"<center>")) {
      list.Set(i, u"<br>");
      list.Set(i + 1, TextView());
      SkipBlankTokens(state, i, -1);
    } else if (TokenEqualsLower(state, i + 1, u"</div>") && TokenContains(state, i + 2, u"center") &&
               TokenEqualsLower(state, i + 3, u"<center>")) {
      for (int64_t x = i; x <= i + 3; ++x) list.Set(x, TextView());
      if (IsSpacedCrLf(state, i + 4)) list.Set(i + 4, TextView());
    }
  });
}

// Phase 2: runs of centred blocks outside tables. i runs from 0 while it is
// below the current last index, and the step runs at every tag; the walk
// jumps between `candidates` (the tags it can act on, ascending, at their
// indices before the walk) except while a run of two or more blocks is
// open. `ends` receives the indices of the center end tags in the list
// afterwards that lie below its last index, in order, for phase 3.
void ShareCenterElements(RunState& state, const std::vector<int64_t>& candidates, std::vector<int64_t>& ends) {
  TokenStore& list = state.TokenList;
  int64_t depth = 0;
  bool open = false;
  std::optional<int64_t> anchor;  // the latest centred block of the run
  int64_t run_count = 0;
  // Tokens inserted so far: the candidates not reached yet (all beyond the
  // walk) have moved up by as many places.
  int64_t shift = 0;
  // Tokens from index `from` on (all behind the walk) moved up one place.
  const auto moved_up_from = [&](int64_t from) {
    for (auto e = ends.rbegin(); e != ends.rend() && *e >= from; ++e) ++*e;
  };
  const auto insert_before = [&](int64_t& index, TextView token) {
    const int64_t at = index;
    InsertTokenBefore(state, index, token);
    if (index == at) return;
    ++shift;
    moved_up_from(at);
  };
  const auto step = [&](int64_t& i) {
    const TextView t = list.At(i);
    // t begins with "<"; what follows tells the table tags apart.
    const char16_t second = t.size() > 1 ? LowerAscii(t[1]) : u'\0';
    if (second == u'/' && StartsWithLower(t, u"</table>")) {
      --depth;
    } else if (second == u't' && StartsWithLower(t, u"<table")) {
      ++depth;
    }
    if (depth != 0) return;
    if (!open) {
      if ((second == u'h' || second == u'p') && ContainsIgnoreCase(t, kCentreAlign)) {
        open = true;
        anchor = i;
        run_count = 1;
      } else if (EqualsLower(t, u"<center>")) {
        open = true;
        anchor.reset();
        if (TokenHasCentringDiv(state, i - 1)) list.Set(i - 1, TextView());
      }
      return;
    }
    if (EqualsLower(t, u"</center>")) {
      open = false;
      anchor.reset();
      if (TokenEqualsLower(state, i + 1, u"</div>")) list.Set(i + 1, TextView());
      return;
    }
    if (EqualsLower(t, u"<center>")) {
      if (TokenHasCentringDiv(state, i - 1)) list.Set(i - 1, TextView());
      if (run_count == 1 && anchor) {
        // The center tag goes directly before the pending block, which
        // moves up one place with everything up to the old center position.
        list.Move(i, *anchor);
        moved_up_from(*anchor);
        anchor = *anchor + 1;
        Strip(list, *anchor);
      } else {
        list.Set(i, TextView());
      }
      anchor.reset();
      return;
    }
    if (Contains(t, u"</")) {
      if (run_count > 1 && ContainsIgnoreCase(t, u"</body")) {
        if (anchor) Strip(list, *anchor);
        const int64_t at = i;
        insert_before(i, u"</center>");
        if (i != at) ends.push_back(at);
      }
      return;
    }
    if (!IsBlockTag(t)) return;
    const bool centred = ContainsIgnoreCase(t, kCentreAlignBare);
    if (!anchor) {
      if (centred) Strip(list, i);
      return;
    }
    if (centred) {
      ++run_count;
      if (run_count == 2) {
        insert_before(*anchor, u"<center>");
        ++i;
      }
      Strip(list, *anchor);
      anchor = i;
      return;
    }
    if (run_count != 1) {
      Strip(list, *anchor);
      const int64_t at = i;
      insert_before(i, u"</center>");
      if (i != at) ends.push_back(at);
    }
    open = false;
    anchor.reset();
    run_count = 0;
  };
  size_t next = 0;  // the first candidate not passed yet
  int64_t i = 0;
  while (true) {
    const int64_t last = list.LastIndex();
    // In an open run of two or more blocks, an end tag holding "</body"
    // closes it: every tag is looked at. Elsewhere the next candidate is.
    int64_t to = i;
    if (!(open && depth == 0 && run_count > 1)) {
      while (next < candidates.size() && candidates[next] + shift < i) ++next;
      to = next < candidates.size() ? std::min(candidates[next] + shift, last) : last;
    }
    if (to > i) {
      ProgressSteps(state, last + i, last + to - 1);
      i = to;
    }
    if (i >= last) return;
    // Text changes nothing here, not even the table depth.
    const TextView t = list.At(i);
    if (!t.empty() && t[0] == u'<') {
      // The step leaves a center end tag where it is.
      if (IsCenterEnd(t)) ends.push_back(i);
      step(i);
    }
    ProgressStep(state, list.LastIndex() + i);
    ++i;
  }
}

// Phase 3: a center end tag followed, across blanks, by a center start tag.
void JoinLeftoverCenters(RunState& state, std::vector<int64_t>& ends) {
  TokenStore& list = state.TokenList;
  WalkCenterEnds(state, 2, ends, [&](int64_t& i) {
    if (!CarryCenterEndRight(state, i)) return;
    if (TokenEqualsLower(state, i + 1, u"<center>")) {
      list.Set(i, TextView());
      list.Set(i + 1, TextView());
    } else {
      SkipBlankTokens(state, i, -1);
    }
  });
}

}  // namespace

void OptimizeCentering(RunState& state, Text& document) {
  OpenCompactedPass(state, document, 7);
  ProgressStart(state, 3 * state.LastIndex() + 1);
  std::vector<int64_t> candidates = FindCandidates(state.TokenList);
  JoinAdjacentCenters(state, candidates);
  std::vector<int64_t> ends;
  ShareCenterElements(state, candidates, ends);
  JoinLeftoverCenters(state, ends);
  ProgressHide(state);
  CompactTokens(state);
  JoinTokens(state, document);
}

}  // namespace zempral
