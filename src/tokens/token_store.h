// TokenStore: the storage behind a run's TokenList.
//
// Tokens are slices: of the document text handed over at tokenization, or
// of an append-only arena for tokens a pass has changed. No token owns a
// heap allocation of its own, and each takes eight bytes in the list: where
// its text starts (in the source, or in the arena's 64 Ki-unit blocks), its
// length and its type (TokenType), worked out once, when the slot is made.
//
// The rewrites remove tokens by emptying them and moving them to the front
// of the list, insert tokens near their walk, and move tokens over short
// distances. On a plain array the first of these shifts everything before
// the token, which makes a page with many removals quadratic. So the store
// is a gap buffer (edits near the gap are cheap, and the gap follows the
// walk) with a count of empty tokens standing at the front of the list.
// Empty tokens are all alike, so moving one to index 0 is just counting it.
// Reads and writes by index behave exactly like an array of strings.
#pragma once

#include <algorithm>
#include <array>
#include <atomic>
#include <cassert>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "codec/codec.h"
#include "tokens/fast_paths.h"
#include "tokens/parallel.h"
#include "tokens/text.h"
#include "tokens/token_type.h"

namespace zempral {

class TokenStore {
 public:
  // A token's place in the list: `loc`, a position in the source, or (top
  // bit set) in the arena; and `len`, the token's length in its low twenty
  // bits and its type in the other twelve (see PackType). A length of 2^19
  // units or more does not fit: the low bits then hold its index in a table
  // of long lengths. Slot{} is the empty token, type included. A slot
  // declared without a value is left unwritten, so that a list can be sized
  // before it is filled.
  struct Slot {
    uint32_t loc;
    uint32_t len;
  };
  // A list of slots whose growth writes nothing into the new slots: a long
  // list takes memory only as it is filled, by whichever thread fills it.
  template <typename T>
  struct UnwrittenAllocator : std::allocator<T> {
    UnwrittenAllocator() = default;
    template <typename U>
    UnwrittenAllocator(const UnwrittenAllocator<U>&) noexcept {}
    template <typename U>
    struct rebind {
      using other = UnwrittenAllocator<U>;
    };
    template <typename U>
    void construct(U* p) noexcept {
      ::new (static_cast<void*>(p)) U;
    }
    template <typename U, typename... Args>
    void construct(U* p, Args&&... args) {
      ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }
  };
  using SlotList = std::vector<Slot, UnwrittenAllocator<Slot>>;

  TokenStore() = default;
  TokenStore(const TokenStore&) = delete;
  TokenStore& operator=(const TokenStore&) = delete;

  int64_t Size() const { return front_empty_ + real_size(); }
  int64_t LastIndex() const { return Size() - 1; }
  bool InRange(int64_t i) const { return i >= 0 && i < Size(); }

  // Token i; i must be in range.
  TextView At(int64_t i) const {
    assert(InRange(i) && "token index out of range");
    if (i < front_empty_) return {};
    return View(buf_[Phys(i - front_empty_)]);
  }
  // Asks the processor to fetch the slot of token i (in range) ahead of a
  // read of the token soon after.
  void Prefetch(int64_t i) const {
    if (i >= front_empty_) __builtin_prefetch(buf_.data() + Phys(i - front_empty_));
  }
  TextView View(Slot s) const {
    if (s.len == 0) return {};
    const char16_t* p = (s.loc & kInArena) != 0 ? blocks_[(s.loc & ~kInArena) >> kBlockBits] + (s.loc & kBlockMask)
                                                : source_data_ + s.loc;
    return TextView(p, Length(s));
  }
  // The first index in [from, to) whose token `accept` takes, or `to` (to
  // at most Size()). For walks that pass over most tokens: the slots are
  // read in order, with no index arithmetic per token.
  template <typename Accept>
  int64_t FindToken(int64_t from, int64_t to, const Accept& accept) const {
    return FindSlot(from, to, [this, &accept](Slot s) { return accept(View(s)); });
  }
  // What token i (in range) is: its kind, tag name and flags, as
  // ClassifyToken(At(i)) tells, read from its slot.
  TokenType Type(int64_t i) const {
    assert(InRange(i) && "token index out of range");
    return UnpackType(i < front_empty_ ? 0 : buf_[Phys(i - front_empty_)].len);
  }
  // The first index in [from, to) whose type `accept` takes, or `to` (to at
  // most Size()). For walks that look for a few kinds of tag: the slots are
  // read in order, and no text is.
  template <typename Accept>
  int64_t FindType(int64_t from, int64_t to, const Accept& accept) const {
    return FindSlot(from, to, [&accept](Slot s) { return accept(UnpackType(s.len)); });
  }
  // Token i, or no token when i lies beyond either end of the list.
  std::optional<TextView> Peek(int64_t i) const {
    if (!InRange(i)) return std::nullopt;
    return At(i);
  }

  // Replaces token i (in range); the text is copied into the store.
  void Set(int64_t i, TextView text);
  void Swap(int64_t a, int64_t b);
  // Takes token `from` out and puts it back so that it ends at index `to`
  // (both in range). Tokens in between shift by one towards `from`.
  void Move(int64_t from, int64_t to);
  // Empties token i (in range) and takes it to the front: Set(i, "") and
  // then Move(i, 0), in less time.
  void EmptyToFront(int64_t i);
  // Inserts a token at index i (0..Size()); tokens from i on move up one.
  void Insert(int64_t i, TextView text);
  // Takes tokens [i, i + count) (in range) out of the list; the ones after
  // them move down. The joined length is counted again when next asked for.
  void Remove(int64_t i, int64_t count);

  // A token to set and its new text.
  struct NewText {
    int64_t index;
    TextView text;
  };
  // Sets every token of `changes` to its text, as Set would one after
  // another; the indexes are distinct and in range. The texts are copied
  // into the arena side by side, and the copies, the types and the counts
  // are made by up to `threads` threads at once.
  void SetAll(std::span<const NewText> changes, int threads);
  // SetAll of the new texts that `stretches` stretches of a walk find at
  // once, on up to `threads` threads: find(k, set) calls set(index, text)
  // for each token stretch k changes, no token in two stretches. A text is
  // copied when it is set, so it may be a scratch text used again.
  template <typename Find>
  void SetFound(size_t stretches, int threads, const Find& find) {
    struct Found {
      std::vector<std::pair<int64_t, size_t>> ends;  // each token and where its text ends in `texts`
      Text texts;
    };
    std::vector<Found> found(stretches);
    const auto workers = static_cast<size_t>(std::max(threads, 1));
    RunParts(
        stretches,
        [&](size_t k) {
          Found& f = found[k];
          find(k, [&f](int64_t index, TextView text) {
            f.texts += text;
            f.ends.emplace_back(index, f.texts.size());
          });
        },
        workers);
    std::vector<size_t> before(stretches + 1, 0);
    for (size_t k = 0; k < stretches; ++k) before[k + 1] = before[k] + found[k].ends.size();
    std::vector<NewText> changes(before[stretches]);
    RunParts(
        stretches,
        [&](size_t k) {
          size_t from = 0;
          size_t at = before[k];
          for (const auto& [index, end] : found[k].ends) {
            changes[at++] = {index, TextView(found[k].texts).substr(from, end - from)};
            from = end;
          }
        },
        workers);
    SetAll(changes, threads);
  }

  // Empties the list and drops the prefix and all storage.
  void Clear();

  // Building, used by the tokenizer: takes the source text, then tokens are
  // added as slices of it. Source() stays valid until the next Reset/Clear.
  void Reset(Text source);
  // Drops the tokens and the arena but keeps the source, to tokenize it again.
  void ClearTokens();
  const Text& Source() const { return *source_; }
  // Hands the source back (the store is left empty).
  Text TakeSource();
  // The slot of source[pos, pos + len), whose type the caller has told
  // (as ClassifyToken would). Several threads may make slots at once.
  Slot SourceSlot(size_t pos, size_t len, TokenType type) const {
    return MakeSlot(static_cast<uint32_t>(pos), len, type);
  }
  // The type a slot holds, for lists not yet handed to the store.
  static TokenType TypeOf(Slot s) { return UnpackType(s.len); }
  void AssignTokens(SlotList tokens);
  // A change that never lengthens a token, made while reading it:
  // `shorten(in, n, out)` writes the new text to `out` and returns its
  // length. `out` is the token's own stretch of the source when `in_place`
  // allows it, otherwise `scratch`, whose text then goes to the arena.
  // The new text is classified, unless the caller knows that the change
  // leaves the type as it was (`same_type`).
  template <typename Shorten>
  Slot ShortenToken(Slot original, bool in_place, Text& scratch, Shorten shorten, bool same_type = false) {
    const TextView text = View(original);
    const auto type_of = [original, same_type](TextView changed) {
      return same_type ? UnpackType(original.len) : FastClassifyToken(changed);
    };
    if (in_place && (original.loc & kInArena) == 0) {
      char16_t* out = source_->data() + original.loc;
      const size_t n = shorten(text.data(), text.size(), out);
      return MakeSlot(original.loc, n, type_of(TextView(out, n)));
    }
    scratch.resize(text.size());
    const size_t n = shorten(text.data(), text.size(), scratch.data());
    const TextView changed(scratch.data(), n);
    return changed == text ? original : InternSlot(changed, type_of(changed));
  }
  // Copies of the texts become the list (for building lists by hand).
  void AssignCopies(const std::vector<TextView>& texts);
  // Copies text into the arena and returns its slot, or a view of the copy;
  // either stays valid until the next Reset/Clear.
  Slot InternSlot(TextView text) { return text.empty() ? Slot{} : InternSlot(text, TypeOfNewText(text)); }
  // The same for a text whose type the caller has told.
  Slot InternSlot(TextView text, TokenType type);
  // The view's slot is dropped, so its type is not worked out.
  TextView Intern(TextView text) { return View(InternSlot(text, TokenType{})); }

  // The type of a text that becomes a token (by Set, Insert and the
  // others that copy a text in), as FastClassifyToken tells. The rewrites
  // put in the same few short tags over and over ("<big>", "</small>",
  // "<ul>"), so the types of short tags are kept by their text, one per
  // entry of a small table, and a tag found there is not read again. The
  // plain twin, PlainTypeOfNewText, classifies every text.
  TokenType TypeOfNewText(TextView text);
  static TokenType PlainTypeOfNewText(TextView text) { return FastClassifyToken(text); }

  // Text before the document's first "<", kept apart from the tokens.
  TextView Prefix() const { return prefix_; }
  void SetPrefix(TextView prefix) {
    prefix_ = prefix;
    joined_units_ = joined_bytes_ = -1;
    LoseCheckpoint();
  }

  // Drops empty tokens and merges CR LF tokens that follow a retained CR LF.
  // Does nothing, cheaply, when no change since the last compaction can have
  // made anything to drop. A long list is worked on by up to `threads`
  // threads.
  void Compact(int threads = 1);
  // Drops the empty tokens only, which leaves the joined text as it is
  // (the checkpoint is lost all the same: the indices move), and hands
  // their slots' memory back. For a list kept to the end of a run.
  void DropEmpties(int threads = 1);
  // Whether the list has been compacted (or its empties dropped) since it
  // was made: a list straight from the tokenizer holds an empty text
  // between every two tags that meet.
  bool Compacted() const { return compacted_; }
  // `out` becomes the prefix followed by every token in index order.
  void JoinInto(Text& out);
  // The same when the source is to be dropped right after: as the join
  // goes on, the pages of the source that no later token reads are handed
  // back, so the joined text and the source are not both held whole. The
  // source must not be read again; the tokens stay as they were.
  void JoinIntoDroppingSource(Text& out);
  // The length of that joined text, in units and in bytes. The byte
  // count is kept up to date through every change once it has been counted.
  int64_t JoinedUnits();
  int64_t JoinedBytes();
  // The encoding the byte counts are in (CP932 unless set; kept through
  // Reset and Clear), and the byte count of a text in it.
  void SetEncoding(Encoding encoding) {
    encoding_ = encoding;
    joined_bytes_ = -1;
  }
  Encoding GetEncoding() const { return encoding_; }
  int64_t ByteLength(TextView t) const {
    // Most changed tokens are short ASCII tags, one byte a unit in CP932:
    // told by a reading of their units, without looking each one up.
    if (kFastPaths && encoding_ == Encoding::kCp932 && t.size() <= kShortToken && IsShortAscii(t)) {
      return static_cast<int64_t>(t.size());
    }
    return CodecByteLength(t);
  }
  // Whether a text of at most kShortToken units is all ASCII: read sixteen
  // bytes at a time, in up to four overlapping reads. PlainIsShortAscii
  // reads one unit at a time.
  static bool IsShortAscii(TextView t) {
    if constexpr (!kFastPaths) return PlainIsShortAscii(t);
#if defined(__SSE2__)
    const size_t n = t.size();
    if (n >= 8) {
      const char16_t* const p = t.data();
      const auto load = [p](size_t at) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + at)); };
      // Units 0..7 and n-8..n-1 cover up to sixteen; the two middle reads
      // cover the rest of up to thirty-two.
      __m128i any = _mm_or_si128(load(0), load(n - 8));
      if (n > 16) any = _mm_or_si128(any, _mm_or_si128(load(8), load(n - 16)));
      const __m128i high = _mm_and_si128(any, _mm_set1_epi16(static_cast<short>(0xFF80)));
      return _mm_movemask_epi8(_mm_cmpeq_epi16(high, _mm_setzero_si128())) == 0xFFFF;
    }
#endif
    return PlainIsShortAscii(t);
  }
  static bool PlainIsShortAscii(TextView t) {
    char16_t any = 0;
    for (const char16_t c : t) any |= c;
    return any < 0x80;
  }
  // Sets both counts when the builder knows them.
  void SetJoinedLength(int64_t units, int64_t bytes) {
    joined_units_ = units;
    joined_bytes_ = bytes;
  }
  // A checkpoint of the joined text without joining it: from here on, Set
  // records what it replaces, so that RevertToCheckpoint can give the
  // joined text of this moment back. Any other change (an insert, a move, a
  // compaction) makes the checkpoint lost; taking a new one or resetting
  // the store starts afresh.
  void Checkpoint();
  bool CheckpointHeld() const { return checkpoint_ && !checkpoint_lost_; }
  // Whether the checkpoint is held and nothing has been set since.
  bool AtCheckpoint() const { return CheckpointHeld() && since_checkpoint_.empty(); }
  // Undoes every Set since the checkpoint; the checkpoint must be held.
  void RevertToCheckpoint();

  // A place in the joined text of the prefix and the tokens: `offset`
  // units into token `index`, where index -1 stands for the prefix.
  struct Place {
    int64_t index = -1;
    size_t offset = 0;
  };
  // The place at the end of the joined text.
  Place End() const { return Size() == 0 ? Place{-1, prefix_.size()} : Place{LastIndex(), At(LastIndex()).size()}; }
  // The places at every `units` units of the joined text, in order; a long
  // token may hold several, and a place at a token's end is given as that
  // token's end, not as the next one's start. Only the lengths are read, a
  // long list in up to `stretches` stretches at once. `rest` is how many units
  // follow the last place.
  struct Cuts {
    std::vector<Place> places;
    size_t rest = 0;
  };
  Cuts CutEvery(size_t units, size_t stretches = 1) const;
  // Visits the joined text from `from` to `to` as pieces, in order; texts
  // that follow each other in memory as well are handed over as one piece.
  // Only reads the store, so several threads may visit at once.
  template <typename Visit>
  void ForEachPieceBetween(Place from, Place to, Visit visit) const {
    TextView piece;
    const auto add = [&piece, &visit](TextView text) {
      if (text.empty()) return;
      if (!piece.empty() && piece.data() + piece.size() == text.data()) {
        piece = TextView(piece.data(), piece.size() + text.size());
        return;
      }
      if (!piece.empty()) visit(piece);
      piece = text;
    };
    const auto token = [this](int64_t i) { return i < 0 ? prefix_ : At(i); };
    if (from.index == to.index) {
      if (to.offset > from.offset) add(token(from.index).substr(from.offset, to.offset - from.offset));
    } else {
      // The first and last partly, and the tokens between straight from
      // their slots (the counted front empties have no text).
      add(token(from.index).substr(from.offset));
      for (int64_t i = std::max(from.index + 1, front_empty_); i < to.index; ++i)
        add(View(buf_[Phys(i - front_empty_)]));
      add(token(to.index).substr(0, to.offset));
    }
    if (!piece.empty()) visit(piece);
  }

  // Visits the prefix and then every non-empty token in index order, as
  // pieces of text that together are the joined list. Tokens that follow
  // each other in memory as well (unchanged neighbours in the source) are
  // handed over as one piece, so most pieces are long.
  template <typename Visit>
  void ForEachPiece(Visit visit) const {
    ForEachPieceBetween(Place{}, End(), visit);
  }

 private:
  static constexpr uint32_t kInArena = 0x80000000u;
  // Slot::len: the length field, and where a long length is held instead.
  static constexpr uint32_t kLengthMask = (1u << 20) - 1;
  static constexpr uint32_t kLongLength = 1u << 19;
  // Slot::len: the type above the length. "Not blank" rather than "blank",
  // so that all twelve bits are zero for the empty token.
  static constexpr unsigned kKindShift = 20;  // three bits
  static constexpr unsigned kNameShift = 23;  // seven bits
  static constexpr uint32_t kLineBreakBit = 1u << 30;
  static constexpr uint32_t kNotBlankBit = 1u << 31;
  static_assert(static_cast<unsigned>(TagId::kCount) <= 128, "tag ids take seven bits of a slot");
  static constexpr uint32_t PackType(TokenType t) {
    return static_cast<uint32_t>(t.kind) << kKindShift | static_cast<uint32_t>(t.name) << kNameShift |
           ((t.flags & kLineBreakFlag) != 0 ? kLineBreakBit : 0) | ((t.flags & kBlankFlag) != 0 ? 0 : kNotBlankBit);
  }
  static constexpr TokenType UnpackType(uint32_t len) {
    return {static_cast<TokenKind>((len >> kKindShift) & 7), static_cast<TagId>((len >> kNameShift) & 127),
            static_cast<uint8_t>(((len & kLineBreakBit) != 0 ? kLineBreakFlag : 0) |
                                 ((len & kNotBlankBit) != 0 ? 0 : kBlankFlag))};
  }
  // Lengths of 2^19 units and more, by index. Threads may add lengths and
  // read them at once: the chunks never move, and a length is read only by
  // a thread that has been handed its slot.
  class LongLengths {
   public:
    uint32_t Add(uint32_t length);
    uint32_t At(uint32_t index) const {
      return chunks_[index >> kChunkBits].load(std::memory_order_acquire)[index & ((1u << kChunkBits) - 1)];
    }
    void Clear();

   private:
    static constexpr unsigned kChunkBits = 12;
    // Room for every long length that the source and the arena can hold
    // tokens of, and more.
    static constexpr size_t kChunks = size_t{1} << (19 - kChunkBits);
    std::mutex mutex_;
    uint32_t count_ = 0;
    std::array<std::atomic<uint32_t*>, kChunks> chunks_{};
    std::vector<std::unique_ptr<uint32_t[]>> owned_;
  };
  uint32_t Length(Slot s) const {
    const uint32_t field = s.len & kLengthMask;
    if (field >= kLongLength) [[unlikely]]
      return LongLength(field);
    return field;
  }
  // Kept out of line, so that reading a token's length stays small
  // wherever it is inlined.
  [[gnu::noinline]] uint32_t LongLength(uint32_t field) const { return long_lengths_->At(field - kLongLength); }
  // The slot of a text at `loc`: an empty text's is all zero but for loc.
  Slot MakeSlot(uint32_t loc, size_t length, TokenType type) const {
    if (length == 0) return {loc, 0};
    if (length < kLongLength) return {loc, static_cast<uint32_t>(length) | PackType(type)};
    return {loc, (kLongLength + long_lengths_->Add(CheckedLength(length))) | PackType(type)};
  }
  // An empty token, or a line break, which may leave the list in need of
  // compaction.
  static bool MayUncompact(Slot s) { return s.len == 0 || (s.len & kLineBreakBit) != 0; }
  static constexpr unsigned kBlockBits = 16;
  static constexpr uint32_t kBlockMask = (1u << kBlockBits) - 1;
  static uint32_t CheckedLength(size_t len) {
    if (len >= kInArena) TooLarge();
    return static_cast<uint32_t>(len);
  }
  [[noreturn]] static void TooLarge();

  // The first index in [from, to) whose slot `accept` takes, or `to`: the
  // counted front empties as Slot{}, then the slots before the gap and
  // after it.
  template <typename Accept>
  int64_t FindSlot(int64_t from, int64_t to, const Accept& accept) const {
    if (from >= to) return to;
    if (from < front_empty_) {
      if (accept(Slot{})) return from;
      if (to <= front_empty_) return to;
      from = front_empty_;
    }
    const size_t gap = gap_end_ - gap_begin_;
    size_t r = static_cast<size_t>(from - front_empty_);
    const size_t stop = static_cast<size_t>(to - front_empty_);
    for (const size_t end = std::min(stop, gap_begin_); r < end; ++r) {
      if (accept(buf_[r])) return static_cast<int64_t>(r) + front_empty_;
    }
    const Slot* const after = buf_.data() + gap;
    for (; r < stop; ++r) {
      if (accept(after[r])) return static_cast<int64_t>(r) + front_empty_;
    }
    return to;
  }
  int64_t real_size() const { return static_cast<int64_t>(buf_.size() - (gap_end_ - gap_begin_)); }
  size_t Phys(int64_t r) const {
    return static_cast<size_t>(r) < gap_begin_ ? static_cast<size_t>(r)
                                               : static_cast<size_t>(r) + (gap_end_ - gap_begin_);
  }
  void MoveGapTo(size_t r);
  static bool IsCrLf(Slot t) { return (t.len & kLineBreakBit) != 0; }
  // What compacting the stretch buf_[begin, end) in place left at its start.
  struct CompactedStretch {
    size_t begin;
    size_t kept;
    size_t pairs;     // line breaks dropped after a kept one
    bool first_crlf;  // the first token kept is a line break
    bool last_crlf;   // and the last
  };
  // Line breaks after a kept one are dropped only with `merge_line_breaks`.
  CompactedStretch CompactStretch(size_t begin, size_t end, bool merge_line_breaks);
  // Compaction's work, with or without dropping those line breaks.
  void DropSlots(int threads, bool merge_line_breaks);
  // The stretches of the buffer that `threads` threads compact at once.
  std::vector<std::pair<size_t, size_t>> CompactionStretches(int threads) const;
  // Moves the kept tokens of the compacted stretches together at the front
  // of the buffer. Returns how many tokens are kept, and how many line
  // breaks went in all for following a kept one.
  std::pair<size_t, size_t> MoveStretchesTogether(const std::vector<CompactedStretch>& stretches);
  void RealInsert(int64_t r, Slot t);
  Slot RealErase(int64_t r);
  // Turns the counted front empties into real entries.
  void Materialize();
  Slot Erase(int64_t i);
  void InsertSlot(int64_t i, Slot t);

  std::unique_ptr<Text> source_ = std::make_unique<Text>();
  std::unique_ptr<LongLengths> long_lengths_ = std::make_unique<LongLengths>();
  const char16_t* source_data_ = source_->data();
  TextView prefix_;
  SlotList buf_;
  size_t gap_begin_ = 0;
  size_t gap_end_ = 0;
  int64_t front_empty_ = 0;
  // Set by every change that can leave an empty token or two CR LF tokens
  // side by side; cleared by Compact.
  bool may_need_compaction_ = true;
  // Whether the list has been compacted since it was assigned.
  bool compacted_ = false;
  struct Replaced {
    int64_t index;
    Slot before;
  };
  bool checkpoint_ = false;
  bool checkpoint_lost_ = false;
  std::vector<Replaced> since_checkpoint_;
  // The records go with their memory: a rewrite that set many tokens since
  // its last join leaves megabytes of them.
  void LoseCheckpoint() {
    if (checkpoint_) {
      checkpoint_lost_ = true;
      since_checkpoint_ = {};
    }
  }
  void Assign(int64_t i, Slot stored);
  // Empties `out` and gives it room for the joined text.
  void StartJoin(Text& out);
  // The length of the joined text in units and in bytes, or -1 when
  // not counted yet.
  int64_t joined_units_ = -1;
  int64_t joined_bytes_ = -1;
  void CountChange(TextView before, TextView after) {
    if (joined_units_ >= 0) joined_units_ += static_cast<int64_t>(after.size()) - static_cast<int64_t>(before.size());
    if (joined_bytes_ >= 0) joined_bytes_ += ByteLength(after) - ByteLength(before);
  }
  Encoding encoding_ = Encoding::kCp932;
  static constexpr size_t kShortToken = 32;
  // The byte count of a text in the page's encoding, by the codec.
  int64_t CodecByteLength(TextView t) const { return t.empty() ? 0 : PageByteLength(encoding_, t); }
  // Short tags by their text, for TypeOfNewText: a tag of up to eight
  // units is held as its length and two words, the first four units and
  // the last four (overlapping in a shorter tag), or for a tag of two or
  // three units the first two and the last two in one word.
  struct KnownTag {
    uint64_t head = 0;
    uint64_t tail = 0;
    size_t size = 0;  // 0: no tag
    TokenType type;
  };
  static constexpr unsigned kKnownTagBits = 6;
  std::array<KnownTag, size_t{1} << kKnownTagBits> known_tags_{};
  // The arena: chunks of one or more blocks, and where each block starts.
  std::vector<std::unique_ptr<char16_t[]>> chunks_;
  std::vector<char16_t*> blocks_;
  size_t block_used_ = 0;  // in the last block
};

}  // namespace zempral
