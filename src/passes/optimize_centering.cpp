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
//     a center element inside another stays as it is;
//  3. center elements that walk 2 left side by side are joined.
// Centred content stays centred and uncentred content stays uncentred; a
// single centred block keeps its attribute, and nothing inside a table is
// touched by walk 2.
#include "passes/optimize_centering.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "codec/codec.h"
#include "tokens/parallel.h"
#include "tokens/token_marks.h"
#include "tokens/token_ops.h"
#include "tokens/tokenizer.h"

namespace zempral {

namespace {

constexpr TextView kCentreAlign = u" align=\"center\"";
constexpr TextView kCentreAlignBare = u"align=\"center\"";
constexpr TextView kCentringDiv = u"<div align=\"center\"";
// Named so that their lengths are known when compiled, not counted on each
// comparison.
constexpr TextView kCenterStart = u"<center>";
constexpr TextView kCenterEnd = u"</center>";
constexpr TextView kTableStart = u"<table";
constexpr TextView kTableEnd = u"</table>";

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
bool IsCenterEnd(TextView token) { return token.size() == kCenterEnd.size() && EqualsLower(token, kCenterEnd); }

// What a tag's second character says about it for MayMatterToSharing.
enum class SecondCharacter : uint8_t { kNothing, kBlock, kEnd, kTable, kCenter };

// By character below 128 (no other matters), either letter case.
constexpr std::array<SecondCharacter, 128> kSecondCharacters = [] {
  std::array<SecondCharacter, 128> kinds{};
  for (const char16_t c : {u'p', u'l', u'h'}) {
    kinds[c] = kinds[c - 0x20] = SecondCharacter::kBlock;
  }
  kinds[u'/'] = SecondCharacter::kEnd;
  kinds[u't'] = kinds[u'T'] = SecondCharacter::kTable;
  kinds[u'c'] = kinds[u'C'] = SecondCharacter::kCenter;
  return kinds;
}();

// An end tag, of at least eight units, that MayMatterToSharing accepts.
bool LongEndTagMatters(TextView t) {
  const char16_t third = LowerAscii(t[2]);
  if (third == u'c') return IsCenterEnd(t);
  return third == u't' && StartsWithLower(t, kTableEnd);
}

// Whether walk 2 can act on the token, in some state: a table tag, a center
// tag, or a tag named like a block (p, li, h1 to h6: first letter p, l or
// h), which includes every p or h tag with a centring attribute. The one
// other tag it acts on, one holding "</body" while a run of two or more
// blocks is open, it finds by looking at every tag in that state. Walks 1
// and 3 act only on center end tags, which are among these.
// The scan asks this of every token, so the cheap tests come first: the
// length and the first character, then the second one, looked up, before
// any comparison.
inline bool MayMatterToSharing(TextView t) {
  if (t.size() < 2 || t[0] != u'<' || t[1] >= kSecondCharacters.size()) return false;
  const SecondCharacter second = kSecondCharacters[t[1]];
  // Most tags are looked up as nothing, and most end tags are shorter than
  // "</table>".
  if (second == SecondCharacter::kNothing) return false;
  if (second == SecondCharacter::kBlock) return true;
  if (second == SecondCharacter::kEnd) return t.size() >= kTableEnd.size() && LongEndTagMatters(t);
  if (second == SecondCharacter::kTable) return StartsWithLower(t, kTableStart);
  return EqualsLower(t, kCenterStart);
}

// What a candidate is to the walks.
enum class CandidateKind : uint16_t { kInRunsOnly, kOutsideRuns, kCenterEnd, kTableStart, kTableEnd };

inline CandidateKind KindOf(TextView t) {
  if (IsCenterEnd(t)) return CandidateKind::kCenterEnd;
  // Tags named from l, and from p or h without the attribute (which
  // follows the first two characters), only matter in runs. An accepted
  // tag from "<t" is a table start tag, and one from "</t" a table end tag.
  const char16_t second = LowerAscii(t[1]);
  if (second == u'l' || ((second == u'p' || second == u'h') && !ContainsIgnoreCase(t, kCentreAlign))) {
    return CandidateKind::kInRunsOnly;
  }
  if (second == u't') return CandidateKind::kTableStart;
  if (second == u'/' && LowerAscii(t[2]) == u't') return CandidateKind::kTableEnd;
  return CandidateKind::kOutsideRuns;
}

// Token i, a candidate of that kind, joins `found`, whose `tokens` must all
// lie before i.
inline void AddCandidate(CentringCandidates& found, int64_t i, CandidateKind kind) {
  const size_t k = found.tokens.size();
  found.tokens.push_back(i);
  if (kind == CandidateKind::kInRunsOnly) return;
  if (kind == CandidateKind::kCenterEnd) found.center_ends.push_back(k);
  found.outside_runs.push_back(k);
  found.depth_changes.push_back(kind == CandidateKind::kTableStart ? 1 : kind == CandidateKind::kTableEnd ? -1 : 0);
}

// Calls add(i, kind) for each candidate of list[from, to), in order.
template <typename Add>
void ReadCandidates(const TokenStore& list, int64_t from, int64_t to, const Add& add) {
  TextView t;
  const auto accept = [&t](TextView token) {
    if (!MayMatterToSharing(token)) return false;
    t = token;
    return true;
  };
  for (int64_t i = list.FindToken(from, to, accept); i < to; i = list.FindToken(i + 1, to, accept)) add(i, KindOf(t));
}

// A stretch read on a thread of its own keeps each candidate in two bytes,
// so that the thread takes little memory of its own (which it would keep
// when freed): the distance from the one before (or from the stretch's
// start) above the kind, or a marker there when the distance does not fit,
// with the distance in the two words after it.
constexpr unsigned kKindBits = 3;
constexpr uint16_t kFarMarker = (1u << (16 - kKindBits)) - 1;

void PackCandidates(const TokenStore& list, int64_t from, int64_t to, std::vector<uint16_t>& packed) {
  int64_t before = from;
  ReadCandidates(list, from, to, [&](int64_t i, CandidateKind kind) {
    const auto distance = static_cast<uint64_t>(i - before);
    before = i;
    const auto kind_bits = static_cast<uint16_t>(kind);
    if (distance < kFarMarker) {
      packed.push_back(static_cast<uint16_t>(distance << kKindBits | kind_bits));
      return;
    }
    packed.push_back(static_cast<uint16_t>(kFarMarker << kKindBits | kind_bits));
    packed.push_back(static_cast<uint16_t>(distance & 0xffff));
    packed.push_back(static_cast<uint16_t>(distance >> 16));
  });
}

void UnpackCandidates(const std::vector<uint16_t>& packed, int64_t from, CentringCandidates& found) {
  int64_t i = from;
  for (size_t w = 0; w < packed.size(); ++w) {
    const uint16_t word = packed[w];
    uint64_t distance = word >> kKindBits;
    if (distance == kFarMarker) {
      distance = packed[w + 1] | uint64_t{packed[w + 2]} << 16;
      w += 2;
    }
    i += static_cast<int64_t>(distance);
    AddCandidate(found, i, static_cast<CandidateKind>(word & ((1u << kKindBits) - 1)));
  }
}

}  // namespace

CentringCandidates FindCentringCandidates(const TokenStore& list, size_t parts) {
  CentringCandidates found;
  const int64_t size = list.Size();
  if (parts <= 1) {
    ReadCandidates(list, 0, size, [&found](int64_t i, CandidateKind kind) { AddCandidate(found, i, kind); });
    return found;
  }
  // Each stretch is read on its own, and the lists are then put one after
  // another on this thread.
  const int64_t n = static_cast<int64_t>(parts);
  const auto from = [&](size_t k) { return k == parts ? size : size / n * static_cast<int64_t>(k); };
  std::vector<std::vector<uint16_t>> stretches(parts);
  RunPartsRethrowing(parts, [&](size_t k) { PackCandidates(list, from(k), from(k + 1), stretches[k]); });
  size_t words = 0;
  for (const std::vector<uint16_t>& packed : stretches) words += packed.size();
  found.tokens.reserve(words);
  for (size_t k = 0; k < parts; ++k) UnpackCandidates(stretches[k], from(k), found);
  return found;
}

namespace {

// Progress values are handed over in runs: a value one above the run so far
// joins it, and any other value first has the run reported. The reporter
// sees exactly the values of single steps; Report must come before anything
// else reports progress.
class SteppedRun {
 public:
  explicit SteppedRun(RunState& state) : state_(state) {}
  // The values from..to (none when to < from).
  void Steps(int64_t from, int64_t to) {
    if (to < from) return;
    if (from_ > to_ || from != to_ + 1) {
      Report();
      from_ = from;
    }
    to_ = to;
  }
  void Step(int64_t value) { Steps(value, value); }
  void Report() {
    if (from_ <= to_) ProgressSteps(state_, from_, to_);
    from_ = 0;
    to_ = -1;
  }

 private:
  RunState& state_;
  int64_t from_ = 0;
  int64_t to_ = -1;
};

// Walks 1 and 3: i runs from 0 while it is below the current last index,
// and the step runs at center end tags only; a step may move i. `base` is
// the walk's offset on the progress bar, times the current last index.
// `ends` holds the indices of the center end tags (ascending, and maybe
// some tokens that no longer are), so the walk jumps from one to the next
// and steps the bar over the tokens between at once. After a step that
// leaves the center end tag in the list at i, its index is moved there.
template <typename Step>
void WalkCenterEnds(RunState& state, int64_t base, std::vector<int64_t>& ends, Step step) {
  TokenStore& list = state.TokenList;
  SteppedRun bar(state);
  int64_t i = 0;
  for (int64_t& at : ends) {
    const int64_t last = list.LastIndex();
    if (at >= last) break;
    if (at < i || !IsCenterEnd(list.At(at))) continue;
    bar.Steps(base * last + i, base * last + at - 1);
    i = at;
    step(i);
    // A center end tag is only carried across blank tokens, which are never
    // candidates, so the indices stay in order.
    if (IsCenterEnd(list.At(i))) at = i;
    bar.Step(base * list.LastIndex() + i);
    ++i;
  }
  const int64_t last = list.LastIndex();
  bar.Steps(base * last + i, base * last + last - 1);
  bar.Report();
}

// When token i is a center end tag, carries it right past the blank tokens
// after it (i follows) and says so.
bool CarryCenterEndRight(RunState& state, int64_t& i) {
  if (!IsCenterEnd(state.TokenList.At(i))) return false;
  SkipBlankTokens(state, i, +1);
  return true;
}

// Phase 1: a center end tag that meets, across blanks, another center
// element or a centring div boundary followed by one. The center end tags
// that move are moved among the candidates too, for walk 2, and a table
// tag emptied here loses its depth change, so that walk 2 reads it.
void JoinAdjacentCenters(RunState& state, CentringCandidates& candidates) {
  TokenStore& list = state.TokenList;
  const auto empty = [&](int64_t x) {
    list.Set(x, TextView());
    const std::vector<size_t>& outside = candidates.outside_runs;
    const auto at = std::lower_bound(outside.begin(), outside.end(), x,
                                     [&](size_t k, int64_t index) { return candidates.tokens[k] < index; });
    if (at != outside.end() && candidates.tokens[*at] == x) candidates.depth_changes[at - outside.begin()] = 0;
  };
  std::vector<int64_t> ends;
  ends.reserve(candidates.center_ends.size());
  for (const size_t k : candidates.center_ends) ends.push_back(candidates.tokens[k]);
  WalkCenterEnds(state, 0, ends, [&](int64_t& i) {
    if (!CarryCenterEndRight(state, i)) return;
    if (TokenEqualsLower(state, i + 1, u"<center>")) {
      list.Set(i, u"<br>");
      list.Set(i + 1, TextView());
      SkipBlankTokens(state, i, -1);
    } else if (TokenEqualsLower(state, i + 1, u"</div>") && TokenContains(state, i + 2, u"center") &&
               TokenEqualsLower(state, i + 3, u"<center>")) {
      for (int64_t x = i; x <= i + 3; ++x) empty(x);
      if (IsSpacedCrLf(state, i + 4)) list.Set(i + 4, TextView());
    }
  });
  for (size_t e = 0; e < ends.size(); ++e) candidates.tokens[candidates.center_ends[e]] = ends[e];
}

// Phase 2: runs of centred blocks outside tables. i runs from 0 while it is
// below the current last index, and the step runs at every tag; the walk
// jumps between `candidates` (the tags it can act on, ascending, at their
// indices before the walk; outside an open run or inside a table, only
// those that can matter there) except while a run of two or more blocks is
// open. `ends` receives the indices of the center end tags in the list
// afterwards that lie below its last index, in order, for phase 3.
void ShareCenterElements(RunState& state, const CentringCandidates& candidates, std::vector<int64_t>& ends) {
  TokenStore& list = state.TokenList;
  int64_t depth = 0;
  bool open = false;
  std::optional<int64_t> anchor;  // the latest centred block of the run
  int64_t run_count = 0;
  // The center elements open whose start tags the walk met outside tables.
  // A center element inside another is left as it is, and so is its end
  // tag: emptying it would let its end tag close the outer element. While
  // any is open the region is open and has no anchor.
  int64_t centers = 0;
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
  // Tag t, token i, met in an open run outside tables.
  const auto step_in_run = [&](int64_t& i, const TextView t) {
    if (EqualsLower(t, kCenterEnd)) {
      if (centers > 1) {
        --centers;
        return;
      }
      centers = 0;
      open = false;
      anchor.reset();
      if (TokenEqualsLower(state, i + 1, u"</div>")) list.Set(i + 1, TextView());
      return;
    }
    if (EqualsLower(t, kCenterStart)) {
      if (centers++ > 0) return;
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
  // Token i is t, a tag.
  const auto step = [&](int64_t& i, const TextView t) {
    // t begins with "<"; what follows tells the table tags apart.
    const char16_t second = t.size() > 1 ? LowerAscii(t[1]) : u'\0';
    if (second == u'/' && StartsWithLower(t, kTableEnd)) {
      --depth;
    } else if (second == u't' && StartsWithLower(t, kTableStart)) {
      ++depth;
    }
    if (depth != 0) return;
    if (open) {
      step_in_run(i, t);
      return;
    }
    if ((second == u'h' || second == u'p') && ContainsIgnoreCase(t, kCentreAlign)) {
      open = true;
      anchor = i;
      run_count = 1;
    } else if (EqualsLower(t, kCenterStart)) {
      open = true;
      anchor.reset();
      centers = 1;
      if (TokenHasCentringDiv(state, i - 1)) list.Set(i - 1, TextView());
    }
  };
  // The step changes no candidate.
  const int64_t* const candidate = candidates.tokens.data();
  const size_t count = candidates.tokens.size();
  const size_t* const outside = candidates.outside_runs.data();
  const size_t outside_count = candidates.outside_runs.size();
  const int8_t* const depth_change = candidates.depth_changes.data();
  // The first candidate, and the first one of those that matter outside
  // runs, not passed yet.
  size_t next = 0;
  size_t next_outside = 0;
  int64_t i = 0;
  SteppedRun bar(state);
  while (true) {
    const int64_t last = list.LastIndex();
    // In an open run of two or more blocks, an end tag holding "</body"
    // closes it: every tag is looked at. Elsewhere the next candidate is.
    int64_t to = i;
    if (!open || depth != 0) {
      while (next_outside < outside_count && candidate[outside[next_outside]] + shift < i) ++next_outside;
      // A table tag only changes the depth, unless it closes the outermost
      // table in an open run: it is passed without being read.
      while (next_outside < outside_count && depth_change[next_outside] != 0 &&
             candidate[outside[next_outside]] + shift < last && (!open || depth + depth_change[next_outside] != 0)) {
        depth += depth_change[next_outside];
        ++next_outside;
      }
      to = next_outside < outside_count ? std::min(candidate[outside[next_outside]] + shift, last) : last;
    } else if (run_count <= 1) {
      while (next < count && candidate[next] + shift < i) ++next;
      to = next < count ? std::min(candidate[next] + shift, last) : last;
    }
    if (to > i) {
      bar.Steps(last + i, last + to - 1);
      i = to;
    }
    if (i >= last) {
      bar.Report();
      return;
    }
    // Text changes nothing here, not even the table depth.
    const TextView t = list.At(i);
    if (!t.empty() && t[0] == u'<') {
      // The step leaves a center end tag where it is.
      if (IsCenterEnd(t)) ends.push_back(i);
      step(i, t);
    }
    bar.Step(list.LastIndex() + i);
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

void OptimizeCentering(Run& run) {
  RunState& state = run.State();
  run.Open(7);
  ProgressStart(state, 3 * state.LastIndex() + 1);
  // A long list is read in stretches on several threads.
  CentringCandidates candidates = FindCentringCandidates(state.TokenList, StretchesFor(state, state.TokenList.Size()));
  JoinAdjacentCenters(state, candidates);
  std::vector<int64_t> ends;
  ShareCenterElements(state, candidates, ends);
  JoinLeftoverCenters(state, ends);
  ProgressHide(state);
  CompactTokens(state);
  run.Join();
}

}  // namespace zempral
