// Emphasis merging (option 3).
//
// Neighbouring runs of one emphasis element, such as a bold run per line or
// per paragraph, become one element. For each of strong, b, u, em and i in
// turn, an end tag travels right across gap tokens (line breaks, spaces,
// breaks, empty tokens) and inline end tags; when it passes an inline end
// tag, its start tag first travels left across gaps and inline start tags.
// An end tag that ends up directly before the next run's start tag is
// removed together with it. The emphasis then covers the gaps and the
// inline boundaries between the runs as well, which look the same emphasised
// (a line break or space has no glyph to embolden).
// Only bare tags count: a tag with attributes or a space in it never starts
// or ends a run, and no token is inserted, so the list keeps its length.
#include "passes/merge_emphasis.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

#include "tokens/parallel.h"
#include "tokens/token_marks.h"
#include "tokens/token_ops.h"
#include "tokens/tokenizer.h"

namespace zempral {

namespace {

struct EmphasisTags {
  TextView start;
  TextView end;
};

// Handled in this order: later names see the tokens earlier names moved.
// No two names start with the same letter.
constexpr std::array<EmphasisTags, 5> kEmphasisTags = {{
    {u"<strong>", u"</strong>"},
    {u"<b>", u"</b>"},
    {u"<u>", u"</u>"},
    {u"<em>", u"</em>"},
    {u"<i>", u"</i>"},
}};

// Whether the token has the length of a bare emphasis tag, 3 (<b>), 4 (</b>,
// <em>), 5 (</em>), 8 (<strong>) or 9 (</strong>) units, and starts one.
constexpr bool MayBeBare(TextView t) {
  constexpr unsigned kLengths = (1u << 3) | (1u << 4) | (1u << 5) | (1u << 8) | (1u << 9);
  // Text is told apart first: it makes up most of the tokens that are
  // short enough.
  return !t.empty() && t[0] == u'<' && t.size() <= 9 && ((kLengths >> t.size()) & 1u) != 0;
}

// For each character below 128, the name it is the first letter of, in
// either case, or kEmphasisTags.size() for none. No two names share a first
// letter, and each end tag names its start tag's letter.
constexpr std::array<uint8_t, 128> kNameByInitial = [] {
  std::array<uint8_t, 128> names{};
  names.fill(static_cast<uint8_t>(kEmphasisTags.size()));
  for (size_t n = 0; n < kEmphasisTags.size(); ++n) {
    const char16_t initial = kEmphasisTags[n].start[1];
    names[initial] = names[initial - (u'a' - u'A')] = static_cast<uint8_t>(n);
  }
  return names;
}();

constexpr bool NamesFoundByInitial() {
  for (size_t n = 0; n < kEmphasisTags.size(); ++n) {
    const char16_t initial = kEmphasisTags[n].start[1];
    if (initial < u'a' || initial > u'z' || kNameByInitial[initial] != n || kEmphasisTags[n].end[2] != initial)
      return false;
  }
  return true;
}
static_assert(NamesFoundByInitial());

constexpr uint8_t StartCode(size_t n) { return static_cast<uint8_t>(1 + n); }
constexpr uint8_t EndCode(size_t n) { return static_cast<uint8_t>(1 + kEmphasisTags.size() + n); }
static_assert(EndCode(kEmphasisTags.size() - 1) == kLastEmphasisCode);

// The code of a token: which bare emphasis tag it is, or 0 for none.
uint8_t CodeOf(TextView t) {
  if (!MayBeBare(t)) return 0;
  const bool end = t[1] == u'/';
  const char16_t initial = t[end ? 2 : 1];
  if (initial >= kNameByInitial.size()) return 0;
  const size_t n = kNameByInitial[initial];
  if (n == kEmphasisTags.size()) return 0;
  if (!end) return EqualsLower(t, kEmphasisTags[n].start) ? StartCode(n) : 0;
  return EqualsLower(t, kEmphasisTags[n].end) ? EndCode(n) : 0;
}

// What the walks ask of the tokens next to the tags they move, one bit
// each, and a bit that says the others are known (0 for not known yet).
constexpr uint8_t kKnownClass = 1;
constexpr uint8_t kGap = 2;
constexpr uint8_t kInlineStart = 4;
constexpr uint8_t kInlineEnd = 8;

// A token that is CR LF, empty or "<br>" once leading and trailing spaces
// (spaces only) are removed.
bool IsGapText(TextView t) {
  const TextView v = TrimSpaces(t);
  return v.empty() || v == u"\r\n" || EqualsLower(v, u"<br>");
}

uint8_t ClassOf(const RunState& state, TextView t) {
  uint8_t c = kKnownClass;
  if (IsGapText(t)) c |= kGap;
  if (IsInlineTag(state, t)) c |= Contains(t, u"</") ? kInlineEnd : kInlineStart;
  return c;
}

// The codes of list[from, to), written to codes[from, to). With `classes`,
// the classes of the bare tags and of the tokens next to them, which the
// walks are likely to ask for, are found as well, while those tokens are
// read anyway (the rest of classes[from, to) is left 0).
void FillCodes(const TokenStore& list, int64_t from, int64_t to, uint8_t* codes, const RunState* state = nullptr,
               uint8_t* classes = nullptr) {
  // An empty list has no code bytes at all (and no buffer to clear).
  if (from >= to) return;
  std::memset(codes + from, 0, static_cast<size_t>(to - from));
  if (classes != nullptr) std::memset(classes + from, 0, static_cast<size_t>(to - from));
  const auto classify = [&](int64_t j) {
    if (classes != nullptr && j >= from && j < to && classes[j] == 0) classes[j] = ClassOf(*state, list.At(j));
  };
  // The list is read in scans that write nothing while they pass tokens
  // that are no bare emphasis tags, so that each reads the list at full
  // speed: one to the next bare tag, whose code is written after it
  // stops, and after a start tag (where the next token is often another
  // one) one that writes the codes of the bare tags that follow it
  // directly, up to the next token that is none.
  uint8_t code = 0;
  const auto to_bare = [&code](TextView t) {
    code = CodeOf(t);
    return code != 0;
  };
  uint8_t* out = nullptr;
  const auto past_bare = [&](TextView t) {
    const uint8_t c = CodeOf(t);
    if (c == 0) return true;
    if (classes != nullptr) classes[out - codes] = ClassOf(*state, t);
    *out++ = c;
    return false;
  };
  for (int64_t i = list.FindToken(from, to, to_bare); i < to; i = list.FindToken(i + 1, to, to_bare)) {
    codes[i] = code;
    classify(i - 1);
    classify(i);
    classify(i + 1);
    if (code > kEmphasisTags.size()) {
      // An end tag moves right across gaps, asking of each token after it.
      classify(i + 2);
      classify(i + 3);
      continue;
    }
    // A start tag moves left across gaps and inline start tags.
    classify(i - 2);
    out = codes + i + 1;
    // Token i now is the first one after the run, and none.
    i = list.FindToken(i + 1, to, past_bare);
    classify(i);
  }
}

// FillCodes over the whole list, each stretch on a thread of its own: a
// token's code and class depend on its own text only.
void FillInStretches(const TokenStore& list, size_t parts, uint8_t* codes, const RunState* state, uint8_t* classes) {
  const int64_t size = list.Size();
  parts = std::clamp<size_t>(parts, 1, static_cast<size_t>(std::max<int64_t>(size, 1)));
  const auto from = [size, parts](size_t k) { return size / static_cast<int64_t>(parts) * static_cast<int64_t>(k); };
  RunParts(parts,
           [&](size_t k) { FillCodes(list, from(k), k + 1 == parts ? size : from(k + 1), codes, state, classes); });
}

// The pass works on the list in place, with one byte a token
// saying which bare emphasis tag it is (if any): the walks compare bytes
// and read a token's text only where a run is being tracked.
class EmphasisWalk {
 public:
  EmphasisWalk(const RunState& state, TokenStore& list, size_t parts)
      : state_(state), list_(list), codes_(list.Size()), classes_(list.Size()) {
    FillInStretches(list, parts, codes_.data(), &state, classes_.data());
    for (size_t n = 0; n < kEmphasisTags.size(); ++n) {
      // An empty list has no codes to search (and memchr takes no null).
      present_[n] = !codes_.empty() && std::memchr(codes_.data(), StartCode(n), codes_.size()) != nullptr;
    }
  }

  // Whether name n has a bare start tag anywhere in the list. Without one,
  // the name's walk never starts tracking and its pair removal finds no
  // pair, and the pass creates no tokens, so such a name can be passed over.
  bool HasStartTag(size_t n) const { return present_[n]; }

  int64_t LastIndex() const { return static_cast<int64_t>(codes_.size()) - 1; }
  TextView At(int64_t i) const { return list_.At(i); }
  uint8_t Code(int64_t i) const { return codes_[static_cast<size_t>(i)]; }
  // The class bits of token i (in range), found when first asked for.
  uint8_t Class(int64_t i) {
    uint8_t& c = classes_[static_cast<size_t>(i)];
    if (c == 0) c = ClassOf(state_, list_.At(i));
    return c;
  }
  bool InRange(int64_t i) const { return i >= 0 && i < static_cast<int64_t>(codes_.size()); }
  // The first token from `from` (included) to `to` (excluded) with the
  // code, or `to`.
  int64_t Find(uint8_t code, int64_t from, int64_t to) const {
    if (from >= to) return to;
    const void* at = std::memchr(codes_.data() + from, code, static_cast<size_t>(to - from));
    return at == nullptr ? to : static_cast<const uint8_t*>(at) - codes_.data();
  }

  void Swap(int64_t a, int64_t b) {
    list_.Swap(a, b);
    std::swap(codes_[static_cast<size_t>(a)], codes_[static_cast<size_t>(b)]);
    std::swap(classes_[static_cast<size_t>(a)], classes_[static_cast<size_t>(b)]);
  }
  void Empty(int64_t i) {
    list_.Set(i, TextView());
    codes_[static_cast<size_t>(i)] = 0;
    classes_[static_cast<size_t>(i)] = 0;
  }

 private:
  const RunState& state_;
  TokenStore& list_;
  EmphasisCodeList codes_;
  EmphasisCodeList classes_;
  std::array<bool, kEmphasisTags.size()> present_{};
};

bool IsGap(EmphasisWalk& walk, int64_t i) { return walk.InRange(i) && (walk.Class(i) & kGap) != 0; }

bool IsInlineStart(EmphasisWalk& walk, int64_t i) { return walk.InRange(i) && (walk.Class(i) & kInlineStart) != 0; }

bool IsInlineEnd(EmphasisWalk& walk, int64_t i) { return walk.InRange(i) && (walk.Class(i) & kInlineEnd) != 0; }

// Moves end tags right towards the next run of the same name, and start
// tags left when their end tag crosses an inline end tag.
void CarryEndTags(RunState& state, EmphasisWalk& walk, size_t n) {
  const uint8_t start_code = StartCode(n);
  const uint8_t end_code = EndCode(n);
  // The list keeps its length, so its last index is read once.
  const int64_t last = walk.LastIndex();
  ProgressStart(state, last);
  bool tracking = false;
  int64_t k = 0;  // the tracked run's start tag
  // A swap at i reaches i + 1 <= last.
  for (int64_t i = 0; i < last; ++i) {
    // Only the start tag (or, while a run is tracked, the end tag) does
    // anything: the tokens up to the next one are passed over at once.
    i = walk.Find(tracking ? end_code : start_code, i, last);
    if (i >= last) break;
    if (!tracking) {
      tracking = true;
      k = i;
    } else if (IsGap(walk, i + 1)) {
      walk.Swap(i, i + 1);
    } else if (IsInlineEnd(walk, i + 1)) {
      while (IsGap(walk, k - 1) || IsInlineStart(walk, k - 1)) {
        walk.Swap(k - 1, k);
        --k;
      }
      walk.Swap(i, i + 1);
    } else {
      tracking = false;
    }
    // After a swap the end tag stands at i + 1, where the next step meets it.
  }
  // The bar steps once a token, through i + 1 for each i the loop passes
  // or visits: 1 to the last index, in order, with nothing else reported
  // between, so the steps are made at once.
  ProgressSteps(state, 1, last);
}

// An end tag directly followed by a start tag of the same name: both go.
void RemoveTouchingPairs(EmphasisWalk& walk, size_t n) {
  const uint8_t start_code = StartCode(n);
  const uint8_t end_code = EndCode(n);
  const int64_t last = walk.LastIndex();
  for (int64_t i = walk.Find(end_code, 0, last); i < last; i = walk.Find(end_code, i + 1, last)) {
    if (walk.Code(i + 1) == start_code) {
      walk.Empty(i);
      walk.Empty(i + 1);
    }
  }
}

}  // namespace

EmphasisCodeList EmphasisCodes(const TokenStore& list, size_t parts) {
  EmphasisCodeList codes(static_cast<size_t>(list.Size()));
  FillInStretches(list, parts, codes.data(), nullptr, nullptr);
  return codes;
}

void MergeEmphasis(Run& run) {
  RunState& state = run.State();
  run.Open(3);
  // A long list is read in stretches on several threads.
  EmphasisWalk walk(state, state.TokenList, StretchesFor(state, state.TokenList.Size()));
  for (size_t n = 0; n < kEmphasisTags.size(); ++n) {
    if (!walk.HasStartTag(n)) {
      // Nothing to walk: the bar still starts once for the name.
      ProgressStart(state, walk.LastIndex());
      continue;
    }
    CarryEndTags(state, walk, n);
    RemoveTouchingPairs(walk, n);
  }
  ProgressHide(state);
  // No compaction: the next pass's opening compaction drops the emptied tokens.
  run.Join();
}

}  // namespace zempral
