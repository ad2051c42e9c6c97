#include "tokens/token_store.h"

#include <algorithm>
#include <cassert>
#include <cstring>
#include <stdexcept>

#include "codec/codec.h"
#include "engine/string_resources.h"
#include "tokens/fast_paths.h"
#include "tokens/large_buffer.h"
#include "tokens/parallel.h"

namespace zempral {

void TokenStore::TooLarge() { ThrowPageTooLarge(); }

uint32_t TokenStore::LongLengths::Add(uint32_t length) {
  const std::lock_guard lock(mutex_);
  const uint32_t index = count_;
  if ((index >> kChunkBits) >= kChunks) TooLarge();
  std::atomic<uint32_t*>& chunk = chunks_[index >> kChunkBits];
  if (chunk.load(std::memory_order_relaxed) == nullptr) {
    owned_.push_back(std::make_unique_for_overwrite<uint32_t[]>(size_t{1} << kChunkBits));
    chunk.store(owned_.back().get(), std::memory_order_release);
  }
  chunk.load(std::memory_order_relaxed)[index & ((1u << kChunkBits) - 1)] = length;
  ++count_;
  return index;
}

void TokenStore::LongLengths::Clear() {
  const std::lock_guard lock(mutex_);
  count_ = 0;
  for (std::atomic<uint32_t*>& chunk : chunks_) chunk.store(nullptr, std::memory_order_relaxed);
  owned_.clear();
}

TokenStore::Slot TokenStore::InternSlot(TextView text, TokenType type) {
  if (text.empty()) return {};
  const size_t block = size_t{1} << kBlockBits;
  const size_t n = text.size();
  if (blocks_.empty() || block - block_used_ < n) {
    // A new chunk: one block, or as many as a long text needs, side by side.
    const size_t count = (n + block - 1) / block;
    if (((blocks_.size() + count) << kBlockBits) > kInArena) TooLarge();
    chunks_.push_back(std::make_unique_for_overwrite<char16_t[]>(count * block));
    for (size_t k = 0; k < count; ++k) blocks_.push_back(chunks_.back().get() + k * block);
    const Slot slot = MakeSlot(kInArena | static_cast<uint32_t>((blocks_.size() - count) << kBlockBits), n, type);
    std::memcpy(blocks_[blocks_.size() - count], text.data(), n * sizeof(char16_t));
    // The rest of the last block stays free for the next texts.
    block_used_ = n - (count - 1) * block;
    return slot;
  }
  const Slot slot =
      MakeSlot(kInArena | static_cast<uint32_t>(((blocks_.size() - 1) << kBlockBits) + block_used_), n, type);
  std::memcpy(blocks_.back() + block_used_, text.data(), n * sizeof(char16_t));
  block_used_ += n;
  return slot;
}

TokenType TokenStore::TypeOfNewText(TextView text) {
  if constexpr (!kFastPaths) return PlainTypeOfNewText(text);
  const size_t n = text.size();
  if (n < 2 || n > 8 || text[0] != u'<') return FastClassifyToken(text);
  const char16_t* const p = text.data();
  uint64_t head = 0;
  uint64_t tail = 0;
  if (n >= 4) {
    std::memcpy(&head, p, 8);
    std::memcpy(&tail, p + n - 4, 8);
  } else {
    uint32_t first = 0;
    uint32_t last = 0;
    std::memcpy(&first, p, 4);
    std::memcpy(&last, p + n - 2, 4);
    head = uint64_t{first} | uint64_t{last} << 32;
  }
  const uint64_t mixed = (head * 0x9E3779B97F4A7C15ull) ^ (tail * 0xC2B2AE3D27D4EB4Full) ^ n;
  KnownTag& known = known_tags_[mixed >> (64 - kKnownTagBits)];
  if (known.size == n && known.head == head && known.tail == tail) return known.type;
  known = {head, tail, n, FastClassifyToken(text)};
  return known.type;
}

void TokenStore::Set(int64_t i, TextView text) {
  assert(InRange(i) && "token index out of range");
  if (checkpoint_ && !checkpoint_lost_) {
    since_checkpoint_.push_back({i, i < front_empty_ ? Slot{} : buf_[Phys(i - front_empty_)]});
  }
  Assign(i, InternSlot(text));
}

void TokenStore::Assign(int64_t i, Slot stored) {
  // A list with no empty token and no two line-break tokens side by side
  // stays so when a token becomes a text that is neither.
  if (MayUncompact(stored)) may_need_compaction_ = true;
  if (i < front_empty_) {
    if (stored.len == 0) return;
    Materialize();
  }
  Slot& slot = buf_[Phys(i - front_empty_)];
  CountChange(View(slot), View(stored));
  slot = stored;
}

void TokenStore::Checkpoint() {
  checkpoint_ = true;
  checkpoint_lost_ = false;
  since_checkpoint_.clear();
}

void TokenStore::RevertToCheckpoint() {
  assert(CheckpointHeld() && "no checkpoint to revert to");
  // The replaced views still point at live text: the source and the arena
  // only grow until the store is reset.
  for (auto r = since_checkpoint_.rbegin(); r != since_checkpoint_.rend(); ++r) Assign(r->index, r->before);
  since_checkpoint_.clear();
}

TokenStore::Cuts TokenStore::CutEvery(size_t units, size_t stretches) const {
  assert(units > 0);
  Cuts out;
  const size_t gap = gap_end_ - gap_begin_;
  const size_t real = static_cast<size_t>(real_size());
  const auto length_at = [this, gap](size_t r) { return Length(buf_[r < gap_begin_ ? r : r + gap]); };
  // Every multiple of `units` in (start, start + len], in token `index`.
  const auto cut_in = [units](int64_t index, size_t start, size_t len, std::vector<Place>& places) {
    for (size_t m = (start / units + 1) * units; m <= start + len; m += units) {
      places.push_back(Place{index, m - start});
    }
  };
  cut_in(-1, 0, prefix_.size(), out.places);
  // A stretch is only worth a thread from this many slots on.
  constexpr size_t kStretch = size_t{1} << 16;
  stretches = std::clamp<size_t>(stretches, 1, std::max<size_t>(real / kStretch, 1));
  const auto from = [real, stretches](size_t k) { return k == stretches ? real : real / stretches * k; };
  // The units before each stretch: first the stretches' own sums.
  std::vector<size_t> before(stretches + 1, 0);
  before[0] = prefix_.size();
  RunParts(stretches, [&](size_t k) {
    size_t sum = 0;
    for (size_t r = from(k); r < from(k + 1); ++r) sum += length_at(r);
    before[k + 1] = sum;
  });
  for (size_t k = 0; k < stretches; ++k) before[k + 1] += before[k];
  std::vector<std::vector<Place>> found(stretches);
  RunParts(stretches, [&](size_t k) {
    size_t at = before[k];
    size_t next = (at / units + 1) * units;  // the next cut
    for (size_t r = from(k); r < from(k + 1); ++r) {
      const size_t len = length_at(r);
      if (at + len >= next && len != 0) {
        cut_in(front_empty_ + static_cast<int64_t>(r), at, len, found[k]);
        next = ((at + len) / units + 1) * units;
      }
      at += len;
    }
  });
  for (const std::vector<Place>& places : found) out.places.insert(out.places.end(), places.begin(), places.end());
  out.rest = before[stretches] % units;
  return out;
}

void TokenStore::Swap(int64_t a, int64_t b) {
  assert(InRange(a) && InRange(b) && "token index out of range");
  if (a == b) return;
  may_need_compaction_ = true;
  LoseCheckpoint();
  if (a < front_empty_ || b < front_empty_) {
    if (At(a).empty() && At(b).empty()) return;
    Materialize();
  }
  std::swap(buf_[Phys(a - front_empty_)], buf_[Phys(b - front_empty_)]);
}

void TokenStore::MoveGapTo(size_t r) {
  if (gap_begin_ == gap_end_) {
    // No gap: nothing moves.
    gap_begin_ = gap_end_ = r;
  } else if (r < gap_begin_) {
    const size_t count = gap_begin_ - r;
    std::move_backward(buf_.begin() + r, buf_.begin() + gap_begin_, buf_.begin() + gap_end_);
    gap_begin_ -= count;
    gap_end_ -= count;
  } else if (r > gap_begin_) {
    const size_t count = r - gap_begin_;
    std::move(buf_.begin() + gap_end_, buf_.begin() + gap_end_ + count, buf_.begin() + gap_begin_);
    gap_begin_ += count;
    gap_end_ += count;
  }
}

void TokenStore::RealInsert(int64_t r, Slot t) {
  MoveGapTo(static_cast<size_t>(r));
  if (gap_begin_ == gap_end_) {
    const size_t old_size = buf_.size();
    const size_t tail = old_size - gap_end_;
    if (buf_.capacity() > old_size) {
      // Room set aside but not yet used (and so not yet in memory): the gap
      // opens by a sixty-fourth of the list without a copy. Moving the tail
      // each time stays within a constant number of moves per insert.
      buf_.resize(std::min(buf_.capacity(), old_size + old_size / 64 + 16));
      std::move_backward(buf_.begin() + gap_end_, buf_.begin() + old_size, buf_.end());
      gap_end_ = buf_.size() - tail;
    } else {
      // Grow by an eighth, keeping the gap where it is, and set aside as
      // much again for later gaps: still a constant number of copies per
      // insert on average, while a list of a million tokens that gains a
      // few does not take twice its memory.
      const size_t new_size = old_size + old_size / 8 + 16;
      SlotList grown;
      grown.reserve(2 * new_size);
      AdviseLargeBuffer(grown.data(), new_size * sizeof(Slot));
      grown.resize(new_size);
      std::copy(buf_.begin(), buf_.begin() + gap_begin_, grown.begin());
      std::copy(buf_.begin() + gap_end_, buf_.end(), grown.end() - tail);
      gap_end_ = new_size - tail;
      buf_.swap(grown);
    }
  }
  buf_[gap_begin_++] = t;
}

TokenStore::Slot TokenStore::RealErase(int64_t r) {
  MoveGapTo(static_cast<size_t>(r));
  return buf_[gap_end_++];
}

void TokenStore::Materialize() {
  if (front_empty_ == 0) return;
  const int64_t count = front_empty_;
  front_empty_ = 0;
  MoveGapTo(0);
  for (int64_t k = 0; k < count; ++k) RealInsert(k, Slot{});
}

void TokenStore::Remove(int64_t i, int64_t count) {
  assert(count >= 0 && InRange(i) && InRange(i + count - 1) && "token index out of range");
  for (int64_t k = 0; k < count; ++k) Erase(i);
  joined_units_ = joined_bytes_ = -1;
  LoseCheckpoint();
}

TokenStore::Slot TokenStore::Erase(int64_t i) {
  if (i < front_empty_) {
    --front_empty_;
    return {};
  }
  return RealErase(i - front_empty_);
}

void TokenStore::InsertSlot(int64_t i, Slot t) {
  if (t.len == 0 && i <= front_empty_) {
    ++front_empty_;
    return;
  }
  if (i < front_empty_) Materialize();
  RealInsert(i - front_empty_, t);
}

void TokenStore::Move(int64_t from, int64_t to) {
  assert(InRange(from) && InRange(to) && "token index out of range");
  if (from == to) return;
  may_need_compaction_ = true;
  LoseCheckpoint();
  const Slot t = Erase(from);
  InsertSlot(to, t);
}

void TokenStore::EmptyToFront(int64_t i) {
  assert(InRange(i) && "token index out of range");
  LoseCheckpoint();
  const Slot t = Erase(i);
  CountChange(View(t), {});
  // The token joins the counted front empties, which a compaction drops
  // without reading the list. Only the tokens it stood between, now side
  // by side, can be two line breaks.
  const auto slot_at = [this](int64_t k) { return k < front_empty_ ? Slot{} : buf_[Phys(k - front_empty_)]; };
  if (i >= 1 && i < Size() && IsCrLf(slot_at(i - 1)) && IsCrLf(slot_at(i))) may_need_compaction_ = true;
  ++front_empty_;
}

void TokenStore::Insert(int64_t i, TextView text) {
  assert(i >= 0 && i <= Size() && "insert position out of range");
  const Slot slot = InternSlot(text);
  if (MayUncompact(slot)) may_need_compaction_ = true;
  LoseCheckpoint();
  CountChange({}, text);
  InsertSlot(i, slot);
}

void TokenStore::Clear() {
  source_ = std::make_unique<Text>();
  source_data_ = source_->data();
  ClearTokens();
}

void TokenStore::ClearTokens() {
  prefix_ = {};
  buf_.clear();
  buf_.shrink_to_fit();
  gap_begin_ = gap_end_ = 0;
  front_empty_ = 0;
  chunks_.clear();
  blocks_.clear();
  block_used_ = 0;
  long_lengths_->Clear();
  joined_units_ = joined_bytes_ = -1;
  checkpoint_ = checkpoint_lost_ = false;
  since_checkpoint_.clear();
}

Text TokenStore::TakeSource() {
  Text source = std::move(*source_);
  Clear();
  return source;
}

void TokenStore::AssignCopies(const std::vector<TextView>& texts) {
  SlotList slots;
  slots.reserve(texts.size());
  for (TextView t : texts) slots.push_back(InternSlot(t));
  AssignTokens(std::move(slots));
}

void TokenStore::Reset(Text source) {
  Clear();
  if (source.size() >= kInArena) TooLarge();
  source_ = std::make_unique<Text>(std::move(source));
  source_data_ = source_->data();
}

void TokenStore::AssignTokens(SlotList tokens) {
  buf_ = std::move(tokens);
  compacted_ = false;
  gap_begin_ = gap_end_ = buf_.size();
  front_empty_ = 0;
  may_need_compaction_ = true;
  joined_units_ = joined_bytes_ = -1;
  checkpoint_ = checkpoint_lost_ = false;
  since_checkpoint_.clear();
}

TokenStore::CompactedStretch TokenStore::CompactStretch(size_t begin, size_t end, bool merge_line_breaks) {
  // Without branches on what is kept: empties and dropped line breaks are
  // written and then written over.
  Slot* const data = buf_.data() + begin;
  size_t kept = 0;
  size_t pairs = 0;  // line breaks dropped after a kept one
  bool last_kept_crlf = false;
  for (size_t r = 0; r < end - begin; ++r) {
    const Slot t = data[r];
    const bool crlf = merge_line_breaks && IsCrLf(t);
    const bool pair = crlf && last_kept_crlf;
    const bool keep = t.len != 0 && !pair;
    data[kept] = t;
    kept += keep ? 1 : 0;
    last_kept_crlf = keep ? crlf : last_kept_crlf;
    pairs += pair ? 1 : 0;
  }
  return {begin, kept, pairs, merge_line_breaks && kept > 0 && IsCrLf(data[0]), last_kept_crlf};
}

std::vector<std::pair<size_t, size_t>> TokenStore::CompactionStretches(int threads) const {
  const size_t n = static_cast<size_t>(real_size());
  const size_t gap = gap_end_ - gap_begin_;
  constexpr size_t kStretch = size_t{1} << 17;
  const size_t count = std::clamp<size_t>(std::min(static_cast<size_t>(std::max(threads, 1)), n / kStretch), 1, 64);
  std::vector<std::pair<size_t, size_t>> ranges;  // in the buffer
  for (size_t k = 0; k < count; ++k) {
    const size_t begin = n / count * k;
    const size_t end = k + 1 == count ? n : n / count * (k + 1);
    if (end <= gap_begin_) {
      ranges.emplace_back(begin, end);
    } else if (begin >= gap_begin_) {
      ranges.emplace_back(begin + gap, end + gap);
    } else {
      ranges.emplace_back(begin, gap_begin_);
      ranges.emplace_back(gap_end_, end + gap);
    }
  }
  return ranges;
}

std::pair<size_t, size_t> TokenStore::MoveStretchesTogether(const std::vector<CompactedStretch>& stretches) {
  const size_t n = static_cast<size_t>(real_size());
  Slot* const data = buf_.data();
  // Where each stretch's kept tokens stand, how many they are, and where
  // they go.
  struct StretchMove {
    size_t from;
    size_t count;
    size_t dest;
  };
  std::vector<StretchMove> moves(stretches.size());
  // Where each stretch's tokens put aside (below) start, when the
  // stretches move at once.
  std::vector<size_t> at(stretches.size() + 1, 0);
  size_t kept = 0;
  size_t pairs = 0;
  bool last_kept_crlf = false;
  for (size_t k = 0; k < stretches.size(); ++k) {
    const CompactedStretch& stretch = stretches[k];
    size_t from = stretch.begin;
    size_t count = stretch.kept;
    if (count > 0 && last_kept_crlf && stretch.first_crlf) {
      ++from;
      --count;
      ++pairs;
    }
    moves[k] = {from, count, kept};
    at[k + 1] = at[k] + std::min(count, from - kept);
    kept += count;
    pairs += stretch.pairs;
    if (stretch.kept > 0) last_kept_crlf = stretch.last_crlf;
  }
  // The stretches go down one after another, or, when few tokens went, all
  // at once. A stretch's new place can only reach into the tokens of the
  // stretches before it as far as they themselves go down, so each first
  // puts aside that many of its last tokens; then every stretch moves the
  // rest of its tokens and puts the ones set aside after them.
  if (moves.size() > 1 && at.back() <= n / 32) {
    std::vector<Slot> set_aside(at.back());
    const auto lower = [&](size_t k) { return moves[k].count - (at[k + 1] - at[k]); };
    RunParts(moves.size(), [&](size_t k) {
      std::copy_n(data + moves[k].from + lower(k), at[k + 1] - at[k], set_aside.data() + at[k]);
    });
    RunParts(moves.size(), [&](size_t k) {
      const StretchMove& m = moves[k];
      if (m.dest == m.from) return;
      std::memmove(data + m.dest, data + m.from, lower(k) * sizeof(Slot));
      std::copy_n(set_aside.data() + at[k], at[k + 1] - at[k], data + m.dest + lower(k));
    });
  } else {
    for (const StretchMove& m : moves) {
      if (m.dest != m.from) std::memmove(data + m.dest, data + m.from, m.count * sizeof(Slot));
    }
  }
  return {kept, pairs};
}

void TokenStore::Compact(int threads) {
  if (!may_need_compaction_) {
    // Empties taken to the front are all there may be to drop.
    if (front_empty_ > 0) {
      LoseCheckpoint();
      front_empty_ = 0;
    }
    return;
  }
  LoseCheckpoint();
  DropSlots(threads, true);
  may_need_compaction_ = false;
}

void TokenStore::DropEmpties(int threads) {
  LoseCheckpoint();
  if (!may_need_compaction_) {
    front_empty_ = 0;
    return;
  }
  DropSlots(threads, false);
}

void TokenStore::DropSlots(int threads, bool merge_line_breaks) {
  // In place: the counted front empties go, and the retained tokens end up
  // at the front of the buffer, with the gap closed on the way. A long list
  // is compacted in stretches at once, each as if nothing stood before it,
  // and the stretches are then moved together. Only a stretch's first kept
  // token can depend on what stands before it: a line break that follows a
  // kept one goes. A stretch across the gap is two, one on either side of
  // it.
  front_empty_ = 0;
  const std::vector<std::pair<size_t, size_t>> ranges = CompactionStretches(threads);
  std::vector<CompactedStretch> stretches(ranges.size());
  RunParts(ranges.size(),
           [&](size_t k) { stretches[k] = CompactStretch(ranges[k].first, ranges[k].second, merge_line_breaks); });
  const auto [kept, pairs] = MoveStretchesTogether(stretches);
  if (joined_units_ >= 0) joined_units_ -= 2 * static_cast<int64_t>(pairs);
  if (joined_bytes_ >= 0) joined_bytes_ -= 2 * static_cast<int64_t>(pairs);
  // The slots past the kept ones go back to the system: the first
  // compaction drops a sixth of a dense page's tokens (the empties the
  // tokenizer leaves, line breaks run together), whose pages would
  // otherwise stay in memory until the list is freed. The gaps opened later
  // take pages again only as far as they reach.
  ReleasePages(buf_.data() + kept, (buf_.size() - kept) * sizeof(Slot));
  buf_.resize(kept);
  gap_begin_ = gap_end_ = kept;
  compacted_ = true;
}

void TokenStore::StartJoin(Text& out) {
  const size_t total = static_cast<size_t>(JoinedUnits());
  out.clear();
  out.reserve(total);
  AdviseLargeBuffer(out.data(), total * sizeof(char16_t));
}

void TokenStore::JoinInto(Text& out) {
  StartJoin(out);
  ForEachPiece([&out](TextView t) { out.append(t); });
}

void TokenStore::JoinIntoDroppingSource(Text& out) {
  const size_t real = static_cast<size_t>(real_size());
  // later[r]: the lowest source position that token r or a later one reads.
  const uint32_t none = static_cast<uint32_t>(source_->size());
  std::vector<uint32_t> later(real + 1, none);
  for (size_t r = real; r-- > 0;) {
    const Slot t = buf_[Phys(static_cast<int64_t>(r))];
    later[r] = t.len != 0 && (t.loc & kInArena) == 0 ? std::min(later[r + 1], t.loc) : later[r + 1];
  }
  StartJoin(out);
  out.append(prefix_);
  // Pages are handed back a megabyte or more at a time.
  constexpr size_t kStep = (size_t{1} << 20) / sizeof(char16_t);
  size_t released = 0;
  for (size_t r = 0; r < real; ++r) {
    out.append(View(buf_[Phys(static_cast<int64_t>(r))]));
    const size_t unread_from = std::max<size_t>(later[r + 1], prefix_.size());
    if (unread_from >= released + kStep) {
      ReleasePages(source_->data() + released, (unread_from - released) * sizeof(char16_t));
      released = unread_from;
    }
  }
}

int64_t TokenStore::JoinedUnits() {
  if (joined_units_ < 0) {
    int64_t total = static_cast<int64_t>(prefix_.size());
    for (int64_t i = front_empty_; i < Size(); ++i) total += static_cast<int64_t>(At(i).size());
    joined_units_ = total;
  }
  return joined_units_;
}

int64_t TokenStore::JoinedBytes() {
  if (joined_bytes_ < 0) {
    int64_t total = 0;
    ForEachPiece([this, &total](TextView t) { total += ByteLength(t); });
    joined_bytes_ = total;
  }
  return joined_bytes_;
}

void TokenStore::SetAll(std::span<const NewText> changes, int threads) {
  if (changes.empty()) return;
  // A counted empty token at the front that gets a text is made a real one
  // first, as Set does; one that stays empty is left counted.
  if (front_empty_ > 0 && std::any_of(changes.begin(), changes.end(),
                                      [this](const NewText& c) { return c.index < front_empty_ && !c.text.empty(); })) {
    Materialize();
  }
  const size_t n = changes.size();
  constexpr size_t kStretch = size_t{1} << 12;
  const size_t stretches = std::clamp<size_t>(n / kStretch, 1, static_cast<size_t>(std::max(threads, 1)));
  const auto from = [n, stretches](size_t k) { return k == stretches ? n : n / stretches * k; };
  // Where each stretch's texts go in the new chunk: the units before it.
  std::vector<size_t> before(stretches + 1, 0);
  RunParts(stretches, [&](size_t k) {
    size_t units = 0;
    for (size_t j = from(k); j < from(k + 1); ++j) units += changes[j].text.size();
    before[k + 1] = units;
  });
  for (size_t k = 0; k < stretches; ++k) before[k + 1] += before[k];
  const size_t total = before[stretches];
  // One chunk of whole blocks for all the texts; a slot's place in it is
  // the chunk's first place and the units before its text, as the blocks
  // of a chunk follow each other.
  const size_t block = size_t{1} << kBlockBits;
  const size_t count = (total + block - 1) / block;
  uint32_t base_loc = 0;
  char16_t* base = nullptr;
  if (count > 0) {
    if (((blocks_.size() + count) << kBlockBits) > kInArena) TooLarge();
    chunks_.push_back(std::make_unique_for_overwrite<char16_t[]>(count * block));
    base = chunks_.back().get();
    base_loc = kInArena | static_cast<uint32_t>(blocks_.size() << kBlockBits);
    for (size_t k = 0; k < count; ++k) blocks_.push_back(base + k * block);
    block_used_ = total - (count - 1) * block;
  }
  const bool record = checkpoint_ && !checkpoint_lost_;
  const size_t recorded = since_checkpoint_.size();
  if (record) since_checkpoint_.resize(recorded + n);
  struct Sums {
    int64_t units = 0;
    int64_t bytes = 0;
    bool uncompact = false;
  };
  std::vector<Sums> sums(stretches);
  RunParts(
      stretches,
      [&](size_t k) {
        Sums& sum = sums[k];
        size_t at = before[k];
        for (size_t j = from(k); j < from(k + 1); ++j) {
          const int64_t i = changes[j].index;
          const TextView text = changes[j].text;
          Slot* const slot = i < front_empty_ ? nullptr : &buf_[Phys(i - front_empty_)];
          const Slot old = slot != nullptr ? *slot : Slot{};
          if (record) since_checkpoint_[recorded + j] = {i, old};
          Slot stored{};
          if (!text.empty()) {
            std::memcpy(base + at, text.data(), text.size() * sizeof(char16_t));
            stored = MakeSlot(base_loc + static_cast<uint32_t>(at), text.size(), FastClassifyToken(text));
            at += text.size();
          }
          sum.uncompact = sum.uncompact || MayUncompact(stored);
          if (slot == nullptr) continue;  // stays a counted empty token
          const TextView was = View(old);
          sum.units += static_cast<int64_t>(text.size()) - static_cast<int64_t>(was.size());
          sum.bytes += ByteLength(text) - ByteLength(was);
          *slot = stored;
        }
      },
      static_cast<size_t>(std::max(threads, 1)));
  for (const Sums& sum : sums) {
    if (joined_units_ >= 0) joined_units_ += sum.units;
    if (joined_bytes_ >= 0) joined_bytes_ += sum.bytes;
    if (sum.uncompact) may_need_compaction_ = true;
  }
}

}  // namespace zempral
