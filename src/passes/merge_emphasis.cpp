// Emphasis merging (option 3).
//
// The rules, for each emphasis name in turn: strong, b, u, em, i (later
// names see the tokens earlier names moved).
// - Only bare tags count: a start tag that is exactly "<" name ">" and an
//   end tag that is exactly "</" name ">", in any letter case. A tag with an
//   attribute or a space in it never starts or ends a run.
// - A gap is a token that, with leading and trailing spaces (spaces only)
//   removed, is empty, one CR LF or "<br>" in any case.
// - An inline tag is a tag whose name is one of the run's inline names; it
//   is an inline end tag when it holds "</" anywhere, else an inline start
//   tag.
// - The walk passes over the list once. A bare start tag starts a run; while
//   a run is tracked, only its next bare end tag acts (further start tags
//   are passed over). The end tag travels right across gaps; when the token
//   after it is an inline end tag, the run's start tag first travels left
//   across gaps and inline start tags, then the end tag crosses the inline
//   end tag. When neither can be crossed, the run ends and the walk looks
//   for the next bare start tag.
// - Then every bare end tag directly followed by a bare start tag of the
//   same name is emptied together with it.
// The emphasis then covers the gaps and the inline boundaries between the
// runs as well, which look the same emphasised (a line break or space has
// no glyph to embolden). No token is inserted, so the list keeps its length.
#include "passes/merge_emphasis.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

#include "tokens/fast_paths.h"
#include "tokens/options.h"
#include "tokens/parallel.h"
#include "tokens/token_marks.h"
#include "tokens/token_ops.h"
#include "tokens/token_type.h"

namespace zempral {

namespace {

// Handled in this order.
constexpr std::array<TagId, 5> kEmphasisNames = {TagId::kStrong, TagId::kB, TagId::kU, TagId::kEm, TagId::kI};
constexpr size_t kNames = kEmphasisNames.size();

// One byte a token: 1 to 5 for a bare start tag of the names in order, 6 to
// 10 for the bare end tag, 0 for any other token.
constexpr uint8_t StartCode(size_t n) { return static_cast<uint8_t>(1 + n); }
constexpr uint8_t EndCode(size_t n) { return static_cast<uint8_t>(1 + kNames + n); }
constexpr bool IsStartCode(uint8_t code) { return code != 0 && code <= kNames; }

// For each tag name, its place among the emphasis names, or kNames for none.
constexpr std::array<uint8_t, static_cast<size_t>(TagId::kCount)> kPlaceByName = [] {
  std::array<uint8_t, static_cast<size_t>(TagId::kCount)> places{};
  places.fill(static_cast<uint8_t>(kNames));
  for (size_t n = 0; n < kNames; ++n) places[static_cast<size_t>(kEmphasisNames[n])] = static_cast<uint8_t>(n);
  return places;
}();

size_t PlaceOf(TagId name) { return kPlaceByName[static_cast<size_t>(name)]; }

// A start or end tag named for emphasis: the tokens among which the bare
// tags are.
// An object rather than a function, so that the loops of FindType take
// the test in line instead of calling it for every token.
constexpr auto IsEmphasisTag = [](TokenType type) { return type.IsTag() && PlaceOf(type.name) != kNames; };

// The code of a token of this type and text. A start tag of the name is
// bare when it is "<", the name and ">" and nothing else (an end tag: "</"
// first): the type says the name runs from the second (third) character,
// and the length leaves no room for anything but the closing ">".
uint8_t CodeOf(TokenType type, TextView text) {
  if (!IsEmphasisTag(type)) return 0;
  const size_t n = PlaceOf(type.name);
  const size_t name_length = kTagSpellings[static_cast<size_t>(type.name)].size();
  const bool end = type.kind == TokenKind::kEndTag;
  if (text.size() != name_length + (end ? 3 : 2) || text.back() != u'>') return 0;
  return end ? EndCode(n) : StartCode(n);
}

// How many tokens on either side of a bare tag have their classes found
// ahead of the walks: most runs cross fewer.
constexpr int64_t kClassesAhead = 4;

// What the walks ask of the tokens next to the tags they move, one bit
// each, and a bit that says the others are known (0 for not known yet).
constexpr uint8_t kKnownClass = 1;
constexpr uint8_t kGap = 2;
constexpr uint8_t kInlineStart = 4;
constexpr uint8_t kInlineEnd = 8;

bool IsGapText(TextView t) {
  const TextView v = TrimSpaces(t);
  return v.empty() || v == u"\r\n" || EqualsLower(v, u"<br>");
}

// The class of a token, read from its text.
uint8_t PlainClassOf(const RunState& state, TextView t) {
  uint8_t c = kKnownClass;
  if (IsGapText(t)) c |= kGap;
  if (IsInlineTag(state, t)) c |= Contains(t, u"</") ? kInlineEnd : kInlineStart;
  return c;
}

// The run's inline names by tag id, so that a tag's type tells whether it
// is inline; `others` when some inline name is none of the listed names, so
// that a tag of an unlisted name must be read to tell.
struct InlineIds {
  std::array<bool, static_cast<size_t>(TagId::kCount)> by_id{};
  bool others = false;

  explicit InlineIds(const RunState& state) {
    // Entry 0 is no name (IsInlineTag starts at 1), and an empty name
    // matches no tag.
    for (size_t k = 1; k < state.InlineTagNames.size(); ++k) {
      const Text& name = state.InlineTagNames[k];
      if (name.empty()) continue;
      bool listed = false;
      for (size_t id = 0; id < by_id.size(); ++id) {
        if (!kTagSpellings[id].empty() && name == kTagSpellings[id]) by_id[id] = listed = true;
      }
      others = others || !listed;
    }
  }
};

// The same class, told by the token's type wherever the type settles it,
// so that most tokens' texts are never read. A tag's type names it by the
// rule IsInlineTag reads the name by. Only these are read: texts that are
// blank or start with a space (a gap once trimmed), start tags named br
// or not listed (a gap when "<br>" once trimmed: "<br> " has no listed
// name), inline start tags (whether "</" stands in them) and raw blocks.
uint8_t ClassAt(const RunState& state, const InlineIds& inline_ids, const TokenStore& list, int64_t i) {
  if constexpr (!kFastPaths) return PlainClassOf(state, list.At(i));
  const TokenType type = list.Type(i);
  switch (type.kind) {
    case TokenKind::kEmpty: return kKnownClass | kGap;
    case TokenKind::kText: {
      // No tag, so never inline; trimming takes spaces only, so a text that
      // is not blank must start with one to become "<br>".
      const TextView t = list.At(i);
      return (type.IsBlank() || t[0] == u' ') && IsGapText(t) ? kKnownClass | kGap : kKnownClass;
    }
    case TokenKind::kEndTag: {
      // Never a gap: it starts with "</".
      const bool inline_name = inline_ids.by_id[static_cast<size_t>(type.name)] ||
                               (type.name == TagId::kOther && inline_ids.others && IsInlineTag(state, list.At(i)));
      return inline_name ? kKnownClass | kInlineEnd : kKnownClass;
    }
    case TokenKind::kStartTag: {
      const bool unlisted = type.name == TagId::kOther;
      const bool inline_name = inline_ids.by_id[static_cast<size_t>(type.name)] ||
                               (unlisted && inline_ids.others && IsInlineTag(state, list.At(i)));
      uint8_t c = kKnownClass;
      if ((type.name == TagId::kBr || unlisted) && IsGapText(list.At(i))) c |= kGap;
      if (inline_name) c |= Contains(list.At(i), u"</") ? kInlineEnd : kInlineStart;
      return c;
    }
    case TokenKind::kRawBlock: break;
  }
  return PlainClassOf(state, list.At(i));
}

// The codes of list[from, to), one token at a time, into codes[from, to).
[[maybe_unused]] void PlainFillCodes(const TokenStore& list, int64_t from, int64_t to, uint8_t* codes) {
  for (int64_t i = from; i < to; ++i) codes[i] = CodeOf(list.Type(i), list.At(i));
}

// The same, passing over the tokens that are no emphasis tags by their
// types alone. The classes of the tokens next to the bare tags, which the
// walks are likely to ask for, are found as well, so that the walks, which
// go one after another, mostly read bytes (the rest of classes[from, to)
// is left 0). Returns which names have a bare start tag in the stretch, bit
// n for name n.
uint8_t FillCodes(const RunState& state, const InlineIds& inline_ids, const TokenStore& list, int64_t from, int64_t to,
                  uint8_t* codes, uint8_t* classes) {
  // An empty list has no code bytes at all (and no buffer to clear).
  if (from >= to) return 0;
  std::memset(classes + from, 0, static_cast<size_t>(to - from));
  uint8_t starts = 0;
  if constexpr (!kFastPaths) {
    PlainFillCodes(list, from, to, codes);
    for (int64_t i = from; i < to; ++i) {
      if (IsStartCode(codes[i])) starts |= static_cast<uint8_t>(1u << (codes[i] - StartCode(0)));
    }
    return starts;
  }
  std::memset(codes + from, 0, static_cast<size_t>(to - from));
  const auto classify = [&](int64_t j) {
    if (j >= from && j < to && classes[j] == 0) classes[j] = ClassAt(state, inline_ids, list, j);
  };
  const auto fill = [&](int64_t i) {
    const uint8_t code = CodeOf(list.Type(i), list.At(i));
    if (code == 0) return;
    codes[i] = code;
    if (IsStartCode(code)) starts |= static_cast<uint8_t>(1u << (code - StartCode(0)));
    // A start tag moves left across gaps and inline start tags, an end tag
    // right across gaps, asking of each token after it.
    const int64_t step = IsStartCode(code) ? -1 : 1;
    for (int64_t d = 1; d <= kClassesAhead; ++d) classify(i + step * d);
  };
  // The emphasis tags are found by type a batch at a time and their texts
  // fetched ahead, so that the reads of texts far apart in a long page wait
  // on memory together rather than one after another.
  constexpr int kBatch = 16;
  std::array<int64_t, kBatch> batch;
  for (int64_t i = list.FindType(from, to, IsEmphasisTag); i < to;) {
    int n = 0;
    for (; n < kBatch && i < to; ++n, i = list.FindType(i + 1, to, IsEmphasisTag)) {
      batch[n] = i;
      __builtin_prefetch(list.At(i).data());
    }
    for (int k = 0; k < n; ++k) fill(batch[k]);
  }
  return starts;
}

// FillCodes over the whole list, each stretch on a thread of its own: a
// token's code and class depend on its own text only. Returns which names
// have a bare start tag anywhere.
uint8_t FillInStretches(const RunState& state, const InlineIds& inline_ids, const TokenStore& list, size_t stretches,
                        uint8_t* codes, uint8_t* classes) {
  const int64_t size = list.Size();
  stretches = std::clamp<size_t>(stretches, 1, static_cast<size_t>(std::max<int64_t>(size, 1)));
  const auto from = [size, stretches](size_t k) {
    return size / static_cast<int64_t>(stretches) * static_cast<int64_t>(k);
  };
  std::vector<uint8_t> starts(stretches, 0);
  RunParts(stretches, [&](size_t k) {
    starts[k] = FillCodes(state, inline_ids, list, from(k), k + 1 == stretches ? size : from(k + 1), codes, classes);
  });
  uint8_t all = 0;
  for (const uint8_t s : starts) all |= s;
  return all;
}

// The first index in [from, to) whose code is `code`, or `to`: one byte
// compared after another.
[[maybe_unused]] int64_t PlainFindCode(const uint8_t* codes, uint8_t code, int64_t from, int64_t to) {
  for (int64_t i = from; i < to; ++i) {
    if (codes[i] == code) return i;
  }
  return to;
}

// The same with the library's search for a byte, many bytes at a time,
// after a look at the first few bytes: the walks mostly find the next end
// tag a few tokens on, where calling the search costs more than it saves.
int64_t FindCode(const uint8_t* codes, uint8_t code, int64_t from, int64_t to) {
  if constexpr (!kFastPaths) return PlainFindCode(codes, code, from, to);
  constexpr int64_t kNear = 8;
  for (const int64_t near = std::min(to, from + kNear); from < near; ++from) {
    if (codes[from] == code) return from;
  }
  if (from >= to) return to;
  const void* at = std::memchr(codes + from, code, static_cast<size_t>(to - from));
  return at == nullptr ? to : static_cast<const uint8_t*>(at) - codes;
}

using ByteList = std::vector<uint8_t, TokenStore::UnwrittenAllocator<uint8_t>>;

// The pass works on the list in place, with one code byte and one class
// byte a token: the walks compare bytes, and read a token's type (its text
// only now and then) only for a class not found ahead.
class EmphasisWalk {
 public:
  EmphasisWalk(const RunState& state, TokenStore& list, size_t stretches)
      : state_(state), inline_ids_(state), list_(list), codes_(list.Size()), classes_(list.Size()) {
    const uint8_t starts = FillInStretches(state, inline_ids_, list, stretches, codes_.data(), classes_.data());
    for (size_t n = 0; n < kNames; ++n) present_[n] = (starts >> n & 1) != 0;
  }

  // Whether name n has a bare start tag anywhere in the list. Without one,
  // the name's walk never starts tracking and its pair removal finds no
  // pair, and the pass creates no tokens, so such a name can be passed over.
  bool HasStartTag(size_t n) const { return present_[n]; }

  int64_t Size() const { return static_cast<int64_t>(codes_.size()); }
  int64_t LastIndex() const { return Size() - 1; }
  uint8_t Code(int64_t i) const { return codes_[static_cast<size_t>(i)]; }
  // The class bits of token i, found when first asked for; none beyond
  // either end of the list.
  uint8_t Class(int64_t i) {
    if (i < 0 || i >= Size()) return 0;
    uint8_t& c = classes_[static_cast<size_t>(i)];
    if (c == 0) c = ClassAt(state_, inline_ids_, list_, i);
    return c;
  }
  // The first token from `from` (included) to `to` (excluded) with the
  // code, or `to`.
  int64_t Find(uint8_t code, int64_t from, int64_t to) const { return FindCode(codes_.data(), code, from, to); }

  // The first token with the code from `from` on, as Find, with the slots
  // and the classes around it (the classes written by the fill on other
  // threads) asked for ahead of their reads.
  int64_t FetchAhead(uint8_t code, int64_t from, int64_t to) const {
    const int64_t i = Find(code, from, to);
    if constexpr (kFastPaths) {
      if (i < to) {
        const int64_t first = std::max<int64_t>(i - kClassesAhead, 0);
        __builtin_prefetch(classes_.data() + first);
        __builtin_prefetch(classes_.data() + std::min(i + kClassesAhead, LastIndex()));
        // Eight slots share a cache line.
        for (int64_t j = first; j < std::min(i + 8, Size()); j += 4) list_.Prefetch(j);
      }
    }
    return i;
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
  const InlineIds inline_ids_;
  TokenStore& list_;
  ByteList codes_;
  ByteList classes_;
  std::array<bool, kNames> present_{};
};

// Moves end tags right towards the next run of the same name, and start
// tags left when their end tag crosses an inline end tag.
void CarryEndTags(RunState& state, EmphasisWalk& walk, size_t n) {
  const uint8_t start_code = StartCode(n);
  const uint8_t end_code = EndCode(n);
  // The list keeps its length, so its last index is read once.
  const int64_t last = walk.LastIndex();
  ProgressCursor progress = state.Progress();
  progress.Start(last);
  bool tracking = false;
  int64_t k = 0;  // the tracked run's start tag
  // The swaps of a run touch the slots around it, which lie far apart in a
  // long list: the slots around the start tags some runs ahead are fetched
  // ahead, so that the walk seldom waits on memory.
  constexpr int kRunsAhead = 16;
  int64_t ahead = -1;
  for (int r = 0; r < kRunsAhead; ++r) ahead = walk.FetchAhead(start_code, ahead + 1, last);
  // A swap at i reaches i + 1 <= last.
  for (int64_t i = 0; i < last; ++i) {
    // Only the start tag (or, while a run is tracked, the end tag) does
    // anything: the tokens up to the next one are passed over at once.
    if (!tracking) {
      i = walk.Find(start_code, i, last);
      if (i >= last) break;
      tracking = true;
      k = i;
      ahead = walk.FetchAhead(start_code, std::max(ahead, i) + 1, last);
      continue;
    }
    i = walk.Find(end_code, i, last);
    // The end tag goes right one token at a time while it can, and each
    // step finds it again at i + 1.
    for (; i < last; ++i) {
      const uint8_t next = walk.Class(i + 1);
      if ((next & kGap) == 0) {
        if ((next & kInlineEnd) == 0) {
          tracking = false;
          break;
        }
        while ((walk.Class(k - 1) & (kGap | kInlineStart)) != 0) {
          walk.Swap(k - 1, k);
          --k;
        }
      }
      walk.Swap(i, i + 1);
    }
  }
  // The bar steps once a token, through i + 1 for each i the loop passes
  // or visits: 1 to the last index, in order, with nothing else reported
  // between, so the steps are made at once.
  progress.Steps(1, last);
}

// A bare end tag directly followed by a bare start tag of the same name:
// both go.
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

void MergeEmphasis(Run& run) {
  RunState& state = run.State();
  TokenStore& list = run.Open(StatusKindOf(Option::kEmphasis));
  // A long list is read in stretches on several threads.
  EmphasisWalk walk(state, list, StretchesFor(state, list.Size()));
  for (size_t n = 0; n < kNames; ++n) {
    if (!walk.HasStartTag(n)) {
      // Nothing to walk: the bar still starts once for the name.
      state.Progress().Start(walk.LastIndex());
      continue;
    }
    CarryEndTags(state, walk, n);
    RemoveTouchingPairs(walk, n);
  }
  state.Progress().Hide();
  // No compaction: the next pass's opening compaction drops the emptied tokens.
  run.Join();
}

}  // namespace zempral
