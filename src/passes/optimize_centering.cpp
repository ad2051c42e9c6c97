// Centring optimisation (option 7).
//
// Pages often centre neighbouring blocks one by one, each paragraph or
// heading with its own ' align="center"', or wrap centred content in both a
// centring div and a center element. This rewrite writes the same centring
// with fewer bytes.
//
// The tokens it reads, over the token kinds of tokens/token_type.h (all text
// comparisons ignore ASCII case):
//  - a center start tag: a start tag named center whose text is "<center>";
//    a center end tag: an end tag named center whose text is "</center>";
//  - a table start tag: a tag whose text begins "<table" (so named table,
//    or a name not listed such as "tablex"); a table end tag: a tag whose
//    text begins "</table>";
//  - the centring attribute: the text ' align="center"';
//  - a run opener: a tag whose text begins "<p" or "<h" and holds the
//    centring attribute (so also hr, pre, html, ...);
//  - a block: a tag named p, li, or any name from "h1" up to "h6" in plain
//    character order (h1 to h6, and names such as "h1x"), with no "</" in
//    its text; it is centred when it holds 'align="center"';
//  - a centring div: a token holding '<div align="center"'; a blank token:
//    spaces, tabs, CRs and LFs only, or empty.
//
// Three walks, each from index 0 while below the current last index:
//  1. At a center end tag: it is carried right past the blank tokens after
//     it. Followed by a center start tag, it becomes "<br>" (carried back
//     left past the blanks) and the start tag is emptied; followed by a div
//     end tag "</div>", a token holding "center" (in lower case) and a
//     center start tag, all four are emptied, and a CR LF token after them
//     (spaces around allowed) too.
//  2. Outside tables (table depth 0, counted at table tags), runs of
//     centred blocks. A run opener opens a run with itself pending; a
//     center start tag opens a region with no block pending (a centring div
//     just before it is emptied). In an open run or region:
//     - a center end tag that ends a nested center element only counts
//       down; any other closes the run or region, and a "</div>" just
//       after it is emptied;
//     - a center start tag inside a region only counts up. In a run it
//       turns the run into a region with no block pending: the centring
//       div before it is emptied, and with exactly one block pending the
//       center tag is moved to just before that block, which loses its
//       attribute; else the center tag is emptied;
//     - a tag holding "</": when it holds "</body" and the block count is
//       two or more, the pending block (if any) loses its attribute and a
//       center end tag is inserted before it. The block count is that of
//       the latest run, kept until an uncentred block ends the run;
//     - a centred block while one is pending: the run grows; at its second
//       block a center start tag is inserted before the first; the pending
//       block loses its attribute and the new one becomes pending. A
//       centred block with none pending loses its attribute;
//     - an uncentred block while one is pending closes the run: with two or
//       more blocks the pending one loses its attribute and a center end
//       tag is inserted before the uncentred one.
//     A center element inside another is left as it is, and so is its end
//     tag: emptying it would let its end tag close the outer element.
//  3. At a center end tag: carried right past the blanks; followed by a
//     center start tag both are emptied, else it is carried back left.
// Centred content stays centred and uncentred content stays uncentred; a
// single centred block keeps its attribute, and nothing inside a table is
// touched by walk 2. The list is compacted at the end.
#include "passes/optimize_centering.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <optional>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "tokens/fast_paths.h"
#include "tokens/options.h"
#include "tokens/parallel.h"
#include "tokens/token_marks.h"
#include "tokens/token_ops.h"
#include "tokens/token_type.h"
#include "tokens/tokenizer.h"

namespace zempral {

namespace {

constexpr TextView kCentreAlign = u" align=\"center\"";
constexpr TextView kCentreAlignBare = u"align=\"center\"";
constexpr TextView kCentringDiv = u"<div align=\"center\"";
constexpr TextView kCenterStart = u"<center>";
constexpr TextView kCenterEnd = u"</center>";
constexpr TextView kTableStart = u"<table";
constexpr TextView kTableEnd = u"</table>";

// ---- The tokens the walks read, told from type and text. The type comes
// first: most tokens are told apart by it without their text being read.

// A tag or a raw block: the text begins with "<".
bool IsMarkup(TokenType type) { return type.IsTag() || type.kind == TokenKind::kRawBlock; }

bool IsCenterStart(TokenType type, TextView t) { return type.IsStart(TagId::kCenter) && EqualsLower(t, kCenterStart); }
bool IsCenterEnd(TokenType type, TextView t) { return type.IsEnd(TagId::kCenter) && EqualsLower(t, kCenterEnd); }

// A text beginning "<table" or "</table>" names the tag table, or a name not
// listed: "tablex", or, after a "</" further in, one beginning "able".
bool MayBeTableTag(TokenType type) { return type.name == TagId::kTable || type.name == TagId::kOther; }
bool IsTableStart(TokenType type, TextView t) { return MayBeTableTag(type) && StartsWithLower(t, kTableStart); }
bool IsTableEnd(TokenType type, TextView t) { return MayBeTableTag(type) && StartsWithLower(t, kTableEnd); }

// The second character of a tag, lower-cased (0 when it has none).
char16_t SecondCharacter(TextView t) { return t.size() > 1 ? LowerAscii(t[1]) : u'\0'; }

bool OpensRun(TextView t) {
  const char16_t second = SecondCharacter(t);
  return (second == u'p' || second == u'h') && ContainsIgnoreCase(t, kCentreAlign);
}

// A name not listed that lies between "h1" and "h6": "h", a digit from 1
// to 5, and more ("h6" itself is listed; "h6x" lies beyond it).
bool IsHeadingRangeName(TextView name) {
  return name.size() > 2 && LowerAscii(name[0]) == u'h' && name[1] >= u'1' && name[1] <= u'5';
}

// Whether a tag is named as a block is: p, li or h1 to h6 (or a name that
// lies between "h1" and "h6"). A block tag also holds no "</".
bool HasBlockName(TokenType type, TextView t) {
  switch (type.name) {
    case TagId::kP:
    case TagId::kLi:
    case TagId::kH1:
    case TagId::kH2:
    case TagId::kH3:
    case TagId::kH4:
    case TagId::kH5:
    case TagId::kH6: return true;
    case TagId::kOther: return IsHeadingRangeName(RawTagName(t));
    default: return false;
  }
}

// Contains(t, u"</"), the "<"s found sixteen units at a time.
bool HoldsEndMark(TextView t) {
  if constexpr (!kFastPaths) return Contains(t, u"</");
  for (size_t at = FindChar(t, u'<', 0); at != kNpos; at = FindChar(t, u'<', at + 1)) {
    if (at + 1 < t.size() && t[at + 1] == u'/') return true;
  }
  return false;
}

// Token i, in range or not, read by the walks' neighbour tests.
bool IsCenterStartAt(const TokenStore& list, int64_t i) {
  return list.InRange(i) && IsCenterStart(list.Type(i), list.At(i));
}
bool IsCenterEndAt(const TokenStore& list, int64_t i) {
  return list.InRange(i) && IsCenterEnd(list.Type(i), list.At(i));
}
bool IsDivEndAt(const TokenStore& list, int64_t i) {
  return list.InRange(i) && list.Type(i).IsEnd(TagId::kDiv) && EqualsLower(list.At(i), u"</div>");
}
bool HoldsCentringDivAt(const TokenStore& list, int64_t i) {
  return list.InRange(i) && ContainsIgnoreCase(list.At(i), kCentringDiv);
}
// Token i with leading and trailing spaces (spaces only) removed is CR LF.
bool IsSpacedCrLfAt(const TokenStore& list, int64_t i) { return list.InRange(i) && TrimSpaces(list.At(i)) == u"\r\n"; }

// SkipBlankTokens, told by the tokens' types (a blank type is a blank
// text), so that no text is read.
void CarryPastBlanks(RunState& state, int64_t& i, int direction) {
  if constexpr (!kFastPaths) return SkipBlankTokens(state, i, direction);
  TokenStore& list = state.TokenList;
  if (!list.InRange(i)) return;
  while (list.InRange(i + direction) && list.Type(i + direction).IsBlank()) {
    list.Swap(i, i + direction);
    i += direction;
  }
}

// Removes every centring attribute from token x; `scratch` holds the new
// text on the way.
void Strip(TokenStore& list, int64_t x, Text& scratch) {
  if (StripCentringInto(list.At(x), scratch)) list.Set(x, scratch);
}

constexpr TextView kBodyEnd = u"</body";

// A tag or raw block holding "</body" (any case).
bool HoldsBodyEnd(TokenType type, TextView t) { return IsMarkup(type) && ContainsIgnoreCase(t, kBodyEnd); }

// ContainsIgnoreCase(text, "</body"), plainly.
[[maybe_unused]] bool PlainHoldsBodyEndText(TextView text) { return ContainsIgnoreCase(text, kBodyEnd); }

// The same, quickly: the places where "</b" or "</B" begins are found
// eight at once, and only those are read further. (A text between the
// candidates holds many "<", which a search for the first character alone
// stops at one by one.)
bool HoldsBodyEndText(TextView text) {
  if constexpr (!kFastPaths) return PlainHoldsBodyEndText(text);
  size_t i = 0;
#if defined(__SSE2__)
  const size_t n = text.size();
  const char16_t* const p = text.data();
  const auto load = [](const char16_t* at) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at)); };
  // The three loads of a block read units i to i + 9.
  for (; i + 10 <= n; i += 8) {
    const __m128i open = _mm_cmpeq_epi16(load(p + i), _mm_set1_epi16(u'<'));
    const __m128i slash = _mm_cmpeq_epi16(load(p + i + 1), _mm_set1_epi16(u'/'));
    const __m128i b = _mm_cmpeq_epi16(_mm_or_si128(load(p + i + 2), _mm_set1_epi16(0x20)), _mm_set1_epi16(u'b'));
    auto mask = static_cast<unsigned>(_mm_movemask_epi8(_mm_and_si128(_mm_and_si128(open, slash), b)));
    while (mask != 0) {
      const size_t at = i + static_cast<size_t>(std::countr_zero(mask)) / 2;
      if (StartsWithLower(text.substr(at), kBodyEnd)) return true;
      mask &= mask - 1;
      mask &= mask - 1;  // each unit is two bits of the mask
    }
  }
#endif
  // Every place before i has been looked at.
  return FindIgnoreCase(text, kBodyEnd, i) != kNpos;
}

// ---- The candidates of walk 2.

// The types whose tokens may be candidates: every start tag and raw block
// (their text's second character tells), and end tags that may be center
// or table end tags.
// (A lambda rather than a function, so that the search inlines it.)
constexpr auto MayBeCandidate = [](TokenType type) {
  if (type.kind == TokenKind::kEndTag) return type.name == TagId::kCenter || MayBeTableTag(type);
  return type.kind == TokenKind::kStartTag || type.kind == TokenKind::kRawBlock;
};

// Whether walk 2 can act on the token, in some state: a table tag, a center
// tag, or a tag whose text begins "<p", "<l" or "<h" (blocks and run
// openers among them). The one other tag it acts on, one holding "</body"
// while a run of two or more blocks is open, it finds by a search of the
// text between the candidates in that state (FindBodyEnd). Walks 1 and 3
// act only on center end tags, which are among these.
bool IsCandidate(TokenType type, TextView t) {
  if (!IsMarkup(type)) return false;
  switch (SecondCharacter(t)) {
    case u'p':
    case u'l':
    case u'h': return true;
    case u'/': return IsCenterEnd(type, t) || IsTableEnd(type, t);
    case u't': return IsTableStart(type, t);
    case u'c': return IsCenterStart(type, t);
    default: return false;
  }
}

// What a candidate is to the walks.
enum class CandidateKind : uint16_t { kInRunsOnly, kOutsideRuns, kCenterEnd, kTableStart, kTableEnd };

CandidateKind KindOf(TokenType type, TextView t) {
  if (IsCenterEnd(type, t)) return CandidateKind::kCenterEnd;
  if (IsTableStart(type, t)) return CandidateKind::kTableStart;
  if (IsTableEnd(type, t)) return CandidateKind::kTableEnd;
  if (IsCenterStart(type, t) || OpensRun(t)) return CandidateKind::kOutsideRuns;
  return CandidateKind::kInRunsOnly;
}

// Token i, a candidate of that kind, joins `found`, whose `tokens` must all
// lie before i.
void AddCandidate(CentringCandidates& found, int64_t i, CandidateKind kind) {
  const size_t k = found.tokens.size();
  found.tokens.push_back(i);
  if (kind == CandidateKind::kInRunsOnly) return;
  if (kind == CandidateKind::kCenterEnd) found.center_ends.push_back(k);
  found.outside_runs.push_back(k);
  found.depth_changes.push_back(kind == CandidateKind::kTableStart ? 1 : kind == CandidateKind::kTableEnd ? -1 : 0);
}

// Calls add(i, kind) for each candidate of list[from, to), in order; only
// the tokens whose type may be one are read.
template <typename Add>
void ReadCandidates(const TokenStore& list, int64_t from, int64_t to, const Add& add) {
  for (int64_t i = list.FindType(from, to, MayBeCandidate); i < to; i = list.FindType(i + 1, to, MayBeCandidate)) {
    const TokenType type = list.Type(i);
    const TextView t = list.At(i);
    if (IsCandidate(type, t)) add(i, KindOf(type, t));
  }
}

// A stretch read on a thread of its own keeps each candidate in two bytes,
// so that the thread takes little memory of its own (which it would keep
// when freed): the distance from the one before (or from the stretch's
// start) above the kind, or a marker there when the distance does not fit,
// with the distance in the two words after it.
constexpr unsigned kKindBits = 3;
constexpr uint16_t kFarMarker = (1u << (16 - kKindBits)) - 1;

// How many entries a stretch adds to each list of CentringCandidates, or,
// summed over the stretches before it, where its entries start there.
struct CandidateCounts {
  size_t tokens = 0;
  size_t center_ends = 0;
  size_t outside_runs = 0;
  void Count(CandidateKind kind) {
    ++tokens;
    if (kind == CandidateKind::kInRunsOnly) return;
    if (kind == CandidateKind::kCenterEnd) ++center_ends;
    ++outside_runs;
  }
  CandidateCounts& operator+=(const CandidateCounts& other) {
    tokens += other.tokens;
    center_ends += other.center_ends;
    outside_runs += other.outside_runs;
    return *this;
  }
};

// `counts` are only written at the end: the stretches' counts lie side by
// side, and a thread that wrote its own as it went would keep taking the
// others' from their threads.
void PackCandidates(const TokenStore& list, int64_t from, int64_t to, std::vector<uint16_t>& packed,
                    CandidateCounts& counts) {
  int64_t before = from;
  CandidateCounts counted;
  ReadCandidates(list, from, to, [&](int64_t i, CandidateKind kind) {
    counted.Count(kind);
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
  counts = counted;
}

// Writes the candidates of one stretch, packed, into `found`, whose lists
// are long enough, from the places `at` on.
void UnpackCandidates(const std::vector<uint16_t>& packed, int64_t from, CandidateCounts at,
                      CentringCandidates& found) {
  int64_t i = from;
  for (size_t w = 0; w < packed.size(); ++w) {
    const uint16_t word = packed[w];
    uint64_t distance = word >> kKindBits;
    if (distance == kFarMarker) {
      distance = packed[w + 1] | uint64_t{packed[w + 2]} << 16;
      w += 2;
    }
    i += static_cast<int64_t>(distance);
    const auto kind = static_cast<CandidateKind>(word & ((1u << kKindBits) - 1));
    const size_t k = at.tokens++;
    found.tokens[k] = i;
    if (kind == CandidateKind::kInRunsOnly) continue;
    if (kind == CandidateKind::kCenterEnd) found.center_ends[at.center_ends++] = k;
    found.outside_runs[at.outside_runs] = k;
    found.depth_changes[at.outside_runs++] = kind == CandidateKind::kTableStart ? 1
                                             : kind == CandidateKind::kTableEnd ? -1
                                                                                : 0;
  }
}

}  // namespace

bool PlainStripCentringInto(TextView text, Text& out) { return ReplaceAllInto(text, kCentreAlign, u"", out); }

namespace {

// FindIgnoreCase(text, kCentreAlign, from), plainly.
[[maybe_unused]] size_t PlainFindCentreAlign(TextView text, size_t from) {
  return FindIgnoreCase(text, kCentreAlign, from);
}

// The same, quickly: at each space, the fifteen units from it are told in
// two overlapping reads of eight. A unit matches a letter of the attribute
// when it is that letter once 0x20 is set in it (so in either case), and
// any other unit only when it is the same.
size_t FindCentreAlign(TextView text, size_t from) {
  if constexpr (!kFastPaths) return PlainFindCentreAlign(text, from);
#if defined(__SSE2__)
  constexpr size_t n = kCentreAlign.size();
  static_assert(n == 15, "two reads of eight units cover the attribute");
  if (text.size() < n) return kNpos;
  const auto load = [](const char16_t* at) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at)); };
  // Units 0..7 and 7..14 of the attribute, and 0x20 where they are letters.
  const __m128i head = load(kCentreAlign.data());
  const __m128i tail = load(kCentreAlign.data() + 7);
  const __m128i head_case = _mm_setr_epi16(0, 0x20, 0x20, 0x20, 0x20, 0x20, 0, 0);
  const __m128i tail_case = _mm_setr_epi16(0, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0);
  const TextView starts = text.substr(0, text.size() - n + 1);
  for (size_t i = FindChar(starts, u' ', from); i != kNpos; i = FindChar(starts, u' ', i + 1)) {
    const char16_t* const p = text.data() + i;
    const __m128i same = _mm_and_si128(_mm_cmpeq_epi16(_mm_or_si128(load(p), head_case), head),
                                       _mm_cmpeq_epi16(_mm_or_si128(load(p + 7), tail_case), tail));
    if (_mm_movemask_epi8(same) == 0xFFFF) return i;
  }
  return kNpos;
#else
  return PlainFindCentreAlign(text, from);
#endif
}

}  // namespace

bool StripCentringInto(TextView text, Text& out) {
  if constexpr (!kFastPaths) return PlainStripCentringInto(text, out);
  // The attribute is cut out where it is found first, and the text is
  // searched again from the first place where the cut can have brought a
  // new one together: the part before the cut held none.
  constexpr size_t n = kCentreAlign.size();
  size_t at = FindCentreAlign(text, 0);
  if (at == kNpos) return false;
  out.assign(text.substr(0, at));
  out.append(text.substr(at + n));
  while ((at = FindCentreAlign(out, at >= n - 1 ? at - (n - 1) : 0)) != kNpos) out.erase(at, n);
  return true;
}

CentringCandidates PlainFindCentringCandidates(const TokenStore& list) {
  CentringCandidates found;
  for (int64_t i = 0; i < list.Size(); ++i) {
    const TokenType type = list.Type(i);
    const TextView t = list.At(i);
    if (IsCandidate(type, t)) AddCandidate(found, i, KindOf(type, t));
  }
  return found;
}

CentringCandidates FindCentringCandidates(const TokenStore& list, size_t stretches) {
  if constexpr (!kFastPaths) return PlainFindCentringCandidates(list);
  CentringCandidates found;
  const int64_t size = list.Size();
  if (stretches <= 1) {
    ReadCandidates(list, 0, size, [&found](int64_t i, CandidateKind kind) { AddCandidate(found, i, kind); });
    return found;
  }
  // Each stretch is read on its own; then, with the lists made long enough
  // for all, each stretch writes its entries into its own places there.
  const int64_t n = static_cast<int64_t>(stretches);
  const auto from = [&](size_t k) { return k == stretches ? size : size / n * static_cast<int64_t>(k); };
  std::vector<std::vector<uint16_t>> packed(stretches);
  std::vector<CandidateCounts> counts(stretches);
  RunPartsRethrowing(stretches, [&](size_t k) { PackCandidates(list, from(k), from(k + 1), packed[k], counts[k]); });
  std::vector<CandidateCounts> starts(stretches);
  CandidateCounts total;
  for (size_t k = 0; k < stretches; ++k) {
    starts[k] = total;
    total += counts[k];
  }
  found.tokens.resize(total.tokens);
  found.center_ends.resize(total.center_ends);
  found.outside_runs.resize(total.outside_runs);
  found.depth_changes.resize(total.outside_runs);
  RunPartsRethrowing(stretches, [&](size_t k) { UnpackCandidates(packed[k], from(k), starts[k], found); });
  return found;
}

int64_t PlainFindBodyEnd(const TokenStore& list, int64_t from, int64_t to) {
  for (int64_t i = from; i < to; ++i) {
    if (HoldsBodyEnd(list.Type(i), list.At(i))) return i;
  }
  return to;
}

int64_t FindBodyEnd(const TokenStore& list, int64_t from, int64_t to) {
  if constexpr (!kFastPaths) return PlainFindBodyEnd(list, from, to);
  // The text of the tokens is searched in pieces, neighbours that lie one
  // after another in memory taken as one: most stretches hold no "</body"
  // at all. Only one that does is read token by token (a match may also
  // run across two tokens, or lie in a text). The tokens are taken a few
  // dozen at a time, so that a search that soon finds one reads little
  // beyond it, however long the stretch.
  constexpr int64_t kTokensAtOnce = 64;
  for (int64_t begin = from; begin < to; begin += kTokensAtOnce) {
    const int64_t end = std::min(to, begin + kTokensAtOnce);
    bool seen = false;
    list.ForEachPieceBetween({begin, 0}, {end - 1, list.At(end - 1).size()},
                             [&seen](TextView piece) { seen = seen || HoldsBodyEndText(piece); });
    if (!seen) continue;
    const int64_t at = PlainFindBodyEnd(list, begin, end);
    if (at < end) return at;
  }
  return to;
}

namespace {

// Walks 1 and 3, plainly: i runs from 0 while it is below the current last
// index, and the step runs at center end tags only; a step may move i.
// `base` is the walk's offset on the progress bar, times the current last
// index.
template <typename Step>
void PlainWalkCenterEnds(RunState& state, int64_t base, Step step) {
  TokenStore& list = state.TokenList;
  ProgressCursor progress = state.Progress();
  for (int64_t i = 0; i < list.LastIndex(); ++i) {
    if (IsCenterEndAt(list, i)) step(i);
    progress.Step(base * list.LastIndex() + i);
  }
}

// The center end tags lie far apart in a long list, and the walks read the
// slot and the text of each: the slot of the one kSlotAhead on, and the
// text of the one kTextAhead on (whose slot is fetched by then), are fetched
// while the walk works on ends[k].
constexpr size_t kSlotAhead = 16;
constexpr size_t kTextAhead = 8;
void PrefetchAhead(const TokenStore& list, const std::vector<int64_t>& ends, size_t k) {
  if (k + kSlotAhead < ends.size() && list.InRange(ends[k + kSlotAhead])) list.Prefetch(ends[k + kSlotAhead]);
  if (k + kTextAhead < ends.size() && list.InRange(ends[k + kTextAhead])) {
    __builtin_prefetch(list.At(ends[k + kTextAhead]).data());
  }
}

// The same, jumping: `ends` holds the indices of the center end tags
// (ascending, and maybe some tokens that no longer are), so the walk jumps
// from one to the next and steps the bar over the tokens between at once.
// After a step that leaves the center end tag in the list at i, its index
// is moved there.
template <typename Step>
void WalkCenterEnds(RunState& state, int64_t base, std::vector<int64_t>& ends, Step step) {
  if constexpr (!kFastPaths) return PlainWalkCenterEnds(state, base, step);
  TokenStore& list = state.TokenList;
  ProgressCursor progress = state.Progress();
  int64_t i = 0;
  for (size_t k = 0; k < ends.size(); ++k) {
    PrefetchAhead(list, ends, k);
    int64_t& at = ends[k];
    const int64_t last = list.LastIndex();
    if (at >= last) break;
    if (at < i || !IsCenterEndAt(list, at)) continue;
    progress.Steps(base * last + i, base * last + at - 1);
    i = at;
    step(i);
    // A center end tag is only carried across blank tokens, which are never
    // candidates, so the indices stay in order.
    if (IsCenterEndAt(list, i)) at = i;
    progress.Step(base * list.LastIndex() + i);
    ++i;
  }
  const int64_t last = list.LastIndex();
  progress.Steps(base * last + i, base * last + last - 1);
}

// Walk 1. The center end tags that move are moved among the candidates
// too, for walk 2, and a table tag emptied here loses its depth change, so
// that walk 2 reads it.
void JoinAdjacentCenters(RunState& state, CentringCandidates& candidates) {
  TokenStore& list = state.TokenList;
  const auto empty = [&](int64_t x) {
    list.Set(x, TextView());
    const auto& outside = candidates.outside_runs;
    const auto at = std::lower_bound(outside.begin(), outside.end(), x,
                                     [&](size_t k, int64_t index) { return candidates.tokens[k] < index; });
    if (at != outside.end() && candidates.tokens[*at] == x) candidates.depth_changes[at - outside.begin()] = 0;
  };
  std::vector<int64_t> ends;
  ends.reserve(candidates.center_ends.size());
  for (const size_t k : candidates.center_ends) ends.push_back(candidates.tokens[k]);
  WalkCenterEnds(state, 0, ends, [&](int64_t& i) {
    CarryPastBlanks(state, i, +1);
    if (IsCenterStartAt(list, i + 1)) {
      list.Set(i, u"<br>");
      list.Set(i + 1, TextView());
      CarryPastBlanks(state, i, -1);
    } else if (IsDivEndAt(list, i + 1) && list.InRange(i + 2) && Contains(list.At(i + 2), u"center") &&
               IsCenterStartAt(list, i + 3)) {
      for (int64_t x = i; x <= i + 3; ++x) empty(x);
      if (IsSpacedCrLfAt(list, i + 4)) list.Set(i + 4, TextView());
    }
  });
  for (size_t e = 0; e < ends.size(); ++e) candidates.tokens[candidates.center_ends[e]] = ends[e];
}

// What the step of walk 2 asks of a token, read once from its type and
// text.
enum StepFlag : uint16_t {
  kMarkupFlag = 1,  // a tag or raw block; the step reads no other token
  kTableStartFlag = 2,
  kTableEndFlag = 4,
  kOpensRunFlag = 8,
  kCenterStartFlag = 16,
  kCenterEndFlag = 32,
  kEndMarkFlag = 64,   // the text holds "</"
  kBodyEndFlag = 128,  // and "</body" (any case)
  kBlockFlag = 256,
  kCentredFlag = 512,  // a block holding 'align="center"'
};
using StepFlags = uint16_t;

}  // namespace

// The search is made for what follows the first letter, which an attribute
// value of many a's (or any text) does not hold at every place, and the
// letter before each find is checked.
bool PlainHoldsCentreAlign(TextView t) { return ContainsIgnoreCase(t, kCentreAlignBare); }
bool HoldsCentreAlign(TextView t) {
  if constexpr (!kFastPaths) return PlainHoldsCentreAlign(t);
  const TextView rest = kCentreAlignBare.substr(1);
  for (size_t at = FindIgnoreCase(t, rest, 1); at != kNpos; at = FindIgnoreCase(t, rest, at + 1)) {
    if (LowerAscii(t[at - 1]) == kCentreAlignBare[0]) return true;
  }
  return false;
}

namespace {

StepFlags StepFlagsOf(TokenType type, TextView t) {
  if (!IsMarkup(type)) return 0;
  StepFlags f = kMarkupFlag;
  if (IsTableStart(type, t)) f |= kTableStartFlag;
  if (IsTableEnd(type, t)) f |= kTableEndFlag;
  // The text is searched for what the flags need once each: " align=..."
  // holds "align=...", so a tag without the second is not searched for the
  // first.
  const char16_t second = SecondCharacter(t);
  const bool end_mark = HoldsEndMark(t);
  const bool block = !end_mark && HasBlockName(type, t);
  const bool centred = (block || second == u'p' || second == u'h') && HoldsCentreAlign(t);
  if (centred && OpensRun(t)) f |= kOpensRunFlag;
  if (IsCenterStart(type, t)) f |= kCenterStartFlag;
  if (IsCenterEnd(type, t)) f |= kCenterEndFlag;
  if (end_mark) {
    f |= kEndMarkFlag;
    if (ContainsIgnoreCase(t, kBodyEnd)) f |= kBodyEndFlag;
  } else if (block) {
    f |= kBlockFlag;
    if (centred) f |= kCentredFlag;
  }
  return f;
}

// The step flags of every candidate, read after walk 1 (which changes
// tokens, and moves center end tags among the candidates, but neither
// adds nor takes away any), in `stretches` stretches of the candidates at
// once. Walk 2 changes no candidate ahead of it (the one token ahead of it
// that it empties, a div end tag just after a center end tag, is none), so
// each stays right until the walk comes to it. Without the fast paths the walk reads every token
// itself, and there are none.
CentringCandidates::List<StepFlags> ReadStepFlags(const TokenStore& list, const CentringCandidates& candidates,
                                                  size_t stretches) {
  CentringCandidates::List<StepFlags> flags;
  if constexpr (!kFastPaths) return flags;
  const size_t count = candidates.tokens.size();
  flags.resize(count);
  stretches = std::clamp<size_t>(stretches, 1, std::max<size_t>(count, 1));
  const auto from = [&](size_t k) { return k == stretches ? count : count / stretches * k; };
  RunPartsRethrowing(stretches, [&](size_t k) {
    for (size_t c = from(k); c < from(k + 1); ++c) {
      const int64_t i = candidates.tokens[c];
      flags[c] = StepFlagsOf(list.Type(i), list.At(i));
    }
  });
  return flags;
}

// Walk 2: runs of centred blocks outside tables. i runs from 0 while it is
// below the current last index, and the step runs at every tag; the walk
// jumps between the candidates (the tags it can act on, at their indices
// before the walk; outside an open run or inside a table, only those that
// can matter there).
// `ends` receives the indices of the center end tags in the list afterwards
// that lie below its last index, in order, for walk 3.
class SharingWalk {
 public:
  SharingWalk(RunState& state, const CentringCandidates& candidates, const CentringCandidates::List<StepFlags>& flags,
              std::vector<int64_t>& ends)
      : state_(state), list_(state.TokenList), candidates_(candidates), flags_(flags), ends_(ends) {}

  void Walk() {
    int64_t i = 0;
    ProgressCursor progress = state_.Progress();
    while (true) {
      const int64_t last = list_.LastIndex();
      const int64_t to = NextToRead(i, last);
      if (to > i) {
        progress.Steps(last + i, last + to - 1);
        i = to;
      }
      if (i >= last) return;
      // A candidate's flags were read ahead; any other token is read now.
      const StepFlags f = visit_ != kNoCandidate ? flags_[visit_] : StepFlagsOf(list_.Type(i), list_.At(i));
      // Text changes nothing here, not even the table depth.
      if ((f & kMarkupFlag) != 0) {
        // The step leaves a center end tag where it is.
        if ((f & kCenterEndFlag) != 0) ends_.push_back(i);
        Step(i, f);
      }
      progress.Step(list_.LastIndex() + i);
      ++i;
    }
  }

 private:
  // The next index from i on (at most `last`) whose token the step may act
  // on: the next candidate that can matter in the walk's state. Table tags
  // passed on the way are counted without being read.
  // `visit_` becomes the number of that candidate, or kNoCandidate when the
  // index is another token's.
  int64_t NextToRead(int64_t i, int64_t last) {
    visit_ = kNoCandidate;
    if constexpr (!kFastPaths) return PlainNextToRead(i);
    const int64_t* const candidate = candidates_.tokens.data();
    if (open_ && depth_ == 0) {
      const size_t count = candidates_.tokens.size();
      while (next_ < count && candidate[next_] + shift_ < i) ++next_;
      const int64_t to = next_ < count ? std::min(candidate[next_] + shift_, last) : last;
      // In an open run of two or more blocks, a tag holding "</body" closes
      // it, wherever it stands.
      const int64_t at = run_count_ > 1 ? FindBodyEnd(list_, i, to) : to;
      if (at == to && at < last) visit_ = next_;
      return at;
    }
    const size_t* const outside = candidates_.outside_runs.data();
    const size_t outside_count = candidates_.outside_runs.size();
    const int8_t* const depth_change = candidates_.depth_changes.data();
    while (next_outside_ < outside_count && candidate[outside[next_outside_]] + shift_ < i) ++next_outside_;
    // A table tag only changes the depth, unless it closes the outermost
    // table in an open run: it is passed without being read.
    while (next_outside_ < outside_count && depth_change[next_outside_] != 0 &&
           candidate[outside[next_outside_]] + shift_ < last && (!open_ || depth_ + depth_change[next_outside_] != 0)) {
      depth_ += depth_change[next_outside_];
      ++next_outside_;
    }
    if (next_outside_ == outside_count) return last;
    const int64_t at = candidate[outside[next_outside_]] + shift_;
    if (at >= last) return last;
    visit_ = outside[next_outside_];
    return at;
  }
  // Every token is read.
  static int64_t PlainNextToRead(int64_t i) { return i; }

  // Token i, a tag or raw block with those flags.
  void Step(int64_t& i, StepFlags f) {
    if ((f & kTableEndFlag) != 0) {
      --depth_;
    } else if ((f & kTableStartFlag) != 0) {
      ++depth_;
    }
    if (depth_ != 0) return;
    if (open_) {
      StepInRun(i, f);
      return;
    }
    if ((f & kOpensRunFlag) != 0) {
      open_ = true;
      anchor_ = i;
      run_count_ = 1;
    } else if ((f & kCenterStartFlag) != 0) {
      open_ = true;
      anchor_.reset();
      centers_ = 1;
      if (HoldsCentringDivAt(list_, i - 1)) list_.Set(i - 1, TextView());
    }
  }

  // Token i, a tag with those flags, met in an open run or region outside
  // tables.
  void StepInRun(int64_t& i, StepFlags f) {
    if ((f & kCenterEndFlag) != 0) {
      AtCenterEnd(i);
    } else if ((f & kCenterStartFlag) != 0) {
      AtCenterStart(i);
    } else if ((f & kEndMarkFlag) != 0) {
      if (run_count_ > 1 && (f & kBodyEndFlag) != 0) CloseRunBefore(i);
    } else if ((f & kBlockFlag) != 0) {
      AtBlock(i, (f & kCentredFlag) != 0);
    }
  }

  void AtCenterEnd(int64_t i) {
    if (centers_ > 1) {
      --centers_;
      return;
    }
    centers_ = 0;
    open_ = false;
    anchor_.reset();
    if (IsDivEndAt(list_, i + 1)) list_.Set(i + 1, TextView());
  }

  void AtCenterStart(int64_t i) {
    if (centers_++ > 0) return;
    if (HoldsCentringDivAt(list_, i - 1)) list_.Set(i - 1, TextView());
    if (run_count_ == 1 && anchor_) {
      // The center tag goes directly before the pending block, which moves
      // up one place with everything up to the old center position.
      list_.Move(i, *anchor_);
      MovedUpFrom(*anchor_);
      anchor_ = *anchor_ + 1;
      Strip(list_, *anchor_, scratch_);
    } else {
      list_.Set(i, TextView());
    }
    anchor_.reset();
  }

  void AtBlock(int64_t& i, bool centred) {
    if (!anchor_) {
      if (centred) Strip(list_, i, scratch_);
      return;
    }
    if (centred) {
      ++run_count_;
      if (run_count_ == 2) {
        InsertBefore(*anchor_, kCenterStart);
        ++i;
      }
      Strip(list_, *anchor_, scratch_);
      anchor_ = i;
      return;
    }
    if (run_count_ != 1) CloseRunBefore(i);
    open_ = false;
    anchor_.reset();
    run_count_ = 0;
  }

  // The pending block loses its attribute, and a center end tag goes in
  // before token i (which i follows).
  void CloseRunBefore(int64_t& i) {
    if (anchor_) Strip(list_, *anchor_, scratch_);
    const int64_t at = i;
    InsertBefore(i, kCenterEnd);
    if (i != at) ends_.push_back(at);
  }

  // Tokens from index `from` on (all behind the walk) moved up one place.
  void MovedUpFrom(int64_t from) {
    for (auto e = ends_.rbegin(); e != ends_.rend() && *e >= from; ++e) ++*e;
  }

  void InsertBefore(int64_t& index, TextView token) {
    const int64_t at = index;
    InsertTokenBefore(state_, index, token);
    if (index == at) return;
    ++shift_;
    MovedUpFrom(at);
  }

  RunState& state_;
  TokenStore& list_;
  const CentringCandidates& candidates_;
  const CentringCandidates::List<StepFlags>& flags_;
  std::vector<int64_t>& ends_;
  Text scratch_;  // a stripped block's text on the way
  int64_t depth_ = 0;
  bool open_ = false;
  std::optional<int64_t> anchor_;  // the latest centred block of the run
  int64_t run_count_ = 0;
  // The center elements open whose start tags the walk met outside tables.
  // While any is open the region is open and has no anchor.
  int64_t centers_ = 0;
  // Tokens inserted so far: the candidates not reached yet (all beyond the
  // walk) have moved up by as many places.
  int64_t shift_ = 0;
  // The first candidate, and the first one of those that matter outside
  // runs, not passed yet.
  size_t next_ = 0;
  size_t next_outside_ = 0;
  // The candidate the walk has come to (see NextToRead).
  static constexpr size_t kNoCandidate = SIZE_MAX;
  size_t visit_ = kNoCandidate;
};

// Walk 3.
void JoinLeftoverCenters(RunState& state, std::vector<int64_t>& ends) {
  TokenStore& list = state.TokenList;
  WalkCenterEnds(state, 2, ends, [&](int64_t& i) {
    CarryPastBlanks(state, i, +1);
    if (IsCenterStartAt(list, i + 1)) {
      list.Set(i, TextView());
      list.Set(i + 1, TextView());
    } else {
      CarryPastBlanks(state, i, -1);
    }
  });
}

}  // namespace

void OptimizeCentering(Run& run) {
  RunState& state = run.State();
  run.Open(StatusKindOf(Option::kCentering));
  ProgressCursor progress = state.Progress();
  progress.Start(3 * state.LastIndex() + 1);
  // A long list is read in stretches on several threads.
  const size_t stretches = StretchesFor(state, state.TokenList.Size());
  CentringCandidates candidates = FindCentringCandidates(state.TokenList, stretches);
  JoinAdjacentCenters(state, candidates);
  const CentringCandidates::List<StepFlags> flags = ReadStepFlags(state.TokenList, candidates, stretches);
  std::vector<int64_t> ends;
  SharingWalk(state, candidates, flags, ends).Walk();
  JoinLeftoverCenters(state, ends);
  progress.Hide();
  CompactTokens(state);
  run.Join();
}

}  // namespace zempral
