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

#include <optional>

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

// The walk of every phase: i runs from 0 while it is below the current last
// index; a step may move i and grow the list. `base` is the phase's offset
// on the progress bar, times the current last index. The step is left out
// for the tokens `passed_over` accepts, which it would leave unchanged, so
// that runs of them are stepped through with the last index read once.
template <typename PassedOver, typename Step>
void Walk(RunState& state, int64_t base, PassedOver passed_over, Step step) {
  TokenStore& list = state.TokenList;
  int64_t i = 0;
  while (true) {
    const int64_t last = list.LastIndex();
    while (i < last && passed_over(list.At(i))) {
      ProgressStep(state, base * last + i);
      ++i;
    }
    if (i >= last) return;
    step(i);
    ProgressStep(state, base * list.LastIndex() + i);
    ++i;
  }
}

// Phases 1 and 3 do something only at a center end tag.
bool NotCenterEnd(TextView token) { return !IsCenterEnd(token); }

// When token i is a center end tag, carries it right past the blank tokens
// after it (i follows) and says so.
bool CarryCenterEndRight(RunState& state, int64_t& i) {
  if (!IsCenterEnd(state.TokenList.At(i))) return false;
  SkipBlankTokens(state, i, +1);
  return true;
}

// Phase 1: a center end tag that meets, across blanks, another center
// element or a centring div boundary followed by one.
void JoinAdjacentCenters(RunState& state) {
  TokenStore& list = state.TokenList;
  Walk(state, 0, NotCenterEnd, [&](int64_t& i) {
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

// Phase 2: runs of centred blocks outside tables.
void ShareCenterElements(RunState& state) {
  TokenStore& list = state.TokenList;
  int64_t depth = 0;
  bool open = false;
  std::optional<int64_t> anchor;  // the latest centred block of the run
  int64_t run_count = 0;
  // Text changes nothing here, not even the table depth.
  const auto is_text = [](TextView t) { return t.empty() || t[0] != u'<'; };
  Walk(state, 1, is_text, [&](int64_t& i) {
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
        InsertTokenBefore(state, i, u"</center>");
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
        InsertTokenBefore(state, *anchor, u"<center>");
        ++i;
      }
      Strip(list, *anchor);
      anchor = i;
      return;
    }
    if (run_count != 1) {
      Strip(list, *anchor);
      InsertTokenBefore(state, i, u"</center>");
    }
    open = false;
    anchor.reset();
    run_count = 0;
  });
}

// Phase 3: a center end tag followed, across blanks, by a center start tag.
void JoinLeftoverCenters(RunState& state) {
  TokenStore& list = state.TokenList;
  Walk(state, 2, NotCenterEnd, [&](int64_t& i) {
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
  JoinAdjacentCenters(state);
  ShareCenterElements(state);
  JoinLeftoverCenters(state);
  ProgressHide(state);
  CompactTokens(state);
  JoinTokens(state, document);
}

}  // namespace zempral
