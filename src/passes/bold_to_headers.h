// Bold cells to header cells and bold paragraphs to headings (options 5 and 6).
//
// The pass function, the cell tag rewrite, and the walk state that the walk
// (bold_to_headers.cpp) shares with the paragraph step run inside it
// (bold_paragraphs_to_headings.cpp).
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "tokens/run.h"
#include "tokens/run_state.h"
#include "tokens/text.h"
#include "tokens/token_store.h"

namespace zempral {

// Option 5: data cells whose content ends in a b or strong element become
// header cells; with `headings` (option 6 exactly 1) paragraphs inside bold
// elements become headings. Empty inline elements are deleted at the end.
void BoldToHeaders(Run& run);

// Rewrites the data cell start tag at `cell_index` into a header cell start
// tag, unless that comes out longer than the cell tag and the two bold tags
// (the end tag at `bold_end_index`) it replaces. Returns whether it did.
bool CellTagToHeader(RunState& state, int64_t cell_index, int64_t bold_end_index);

// The running state of the level scan over the open tags: the font size in
// effect, how deep font elements are nested, and the depth of the last font
// tag that set a size.
struct SizeScan {
  int64_t size = 3;
  int64_t font_depth = 0;
  int64_t sized_depth = -1;
};

// Feeds one tag (lower-cased) to the level scan. `relation` tells where the
// tag stands against the paragraph start: -1 before it, 0 the start itself,
// +1 inside the paragraph. `inner` records a size tag met inside the
// paragraph. Returns false when a second size tag inside the paragraph ends
// the scan (size is then 0).
bool ScanLevelTag(SizeScan& scan, bool& inner, TextView tag, int relation);

// The lower-case tag names a walk has met, each under a small number, so
// that the name lookup of the walk keys on integers and never builds a
// string for a token. Names are compared ignoring ASCII case.
class TagNameIds {
 public:
  TagNameIds();
  // The number of `name`, added when new.
  int32_t Add(TextView name);
  // Add(RawTagName(token)), reading the name once.
  int32_t AddNameOf(TextView token);
  // How many names have a number, and Add of the name that has number
  // `id` in `other`.
  int32_t Count() const { return count_; }
  int32_t AddFrom(const TagNameIds& other, int32_t id);

 private:
  static uint32_t Hash(TextView name);
  size_t Slot(TextView name, uint32_t hash) const;
  int32_t AddShort(uint64_t key);
  // Files `key` in the free slot `s`.
  int32_t InsertShort(uint64_t key, size_t s);

  int32_t count_ = 0;
  // Names of up to eight ASCII characters, packed into their keys (0 marks
  // a free slot), in open addressing.
  std::vector<uint64_t> short_keys_;
  std::vector<int32_t> short_ids_;
  size_t short_count_ = 0;
  // Other names: open addressing over their place in names_ (+ 1, 0 free).
  std::vector<int32_t> slots_;
  std::vector<Text> names_;  // lower case
  std::vector<uint32_t> hashes_;
  std::vector<int32_t> ids_;
  // By number: the name's short key, or 0 and its place in names_.
  struct Named {
    uint64_t key;
    size_t place;
  };
  std::vector<Named> by_id_;
};

// The tag name numbers of the list's tokens, by index, worked out once for
// both walks and the final sweep: two bytes a token, which also tell an end
// tag (one whose second character is "/") from a start tag, or mark a token
// as no tag at all, so that a later walk passes over it without reading it.
// The walks tell it of every change to the list (a rewritten token is
// forgotten, moved tokens take their numbers along), so a number or mark
// once found holds until its token changes.
class TokenNames {
 public:
  // Every token's number not known yet.
  explicit TokenNames(size_t size) : TokenNames(size, kToFill) { std::fill(names_.begin(), names_.end(), kUnknown); }
  // The numbers left unwritten, for Fill to write every one of them: the
  // threads that fill a long list then take its memory.
  enum ToFill { kToFill };
  TokenNames(size_t size, ToFill) : names_(size), short_tokens_(kShortTokens) {}
  TagNameIds& ids() { return ids_; }
  // Finds the number or mark of every token of `list` in one reading of
  // it, in `parts` stretches of the list at once.
  void Fill(const TokenStore& list, size_t parts = 1);
  // The name number of `token`, the token at `index`.
  int32_t Of(TextView token, int64_t index) {
    uint16_t& stored = names_[static_cast<size_t>(index)];
    if (stored < kText) return stored & kNameMask;
    const int32_t name = ids_.AddNameOf(token);
    if (stored == kUnknown) stored = Storable(name, token);
    return name;
  }
  // Whether the token at `index` is marked as no tag (empty, or not
  // starting with "<"), and marking it so.
  bool IsText(int64_t index) const { return names_[static_cast<size_t>(index)] == kText; }
  void MarkText(int64_t index) { names_[static_cast<size_t>(index)] = kText; }
  // The token at `index` has been rewritten.
  void Forget(int64_t index) { names_[static_cast<size_t>(index)] = kUnknown; }
  // The token at `from` has moved to `dest`, the ones between by one place.
  void Move(int64_t from, int64_t dest);
  void Swap(int64_t a, int64_t b) { std::swap(names_[static_cast<size_t>(a)], names_[static_cast<size_t>(b)]); }
  // The stored number of the token at `index`, known or not, and setting
  // it, for moves that rearrange a span.
  uint16_t Stored(int64_t index) const { return names_[static_cast<size_t>(index)]; }
  void Store(int64_t index, uint16_t stored) { names_[static_cast<size_t>(index)] = stored; }
  // The stored values by index, for walks that read them in order.
  const uint16_t* data() const { return names_.data(); }

  // What a stored value says: a tag's number and whether it is an end tag
  // (when Known), no tag (kText), or nothing yet (kUnknown).
  static constexpr uint16_t kUnknown = 0xFFFF;
  static constexpr uint16_t kText = 0xFFFE;
  static bool Known(uint16_t stored) { return stored < kText; }
  static int32_t NameIn(uint16_t stored) { return stored & kNameMask; }
  static bool EndIn(uint16_t stored) { return (stored & kEndTag) != 0; }

 private:
  // Fifteen bits of number and the end tag bit: a page with more different
  // tag names than that keeps the tags with the rest unknown, to be looked
  // up again when asked for.
  static constexpr size_t kShortTokens = 512;
  static constexpr uint16_t kEndTag = 0x8000;
  static constexpr uint16_t kNameMask = 0x7FFF;
  static uint16_t Storable(int32_t name, TextView token) {
    if (token.empty() || token[0] != u'<') return kText;
    if (name < 0 || name >= kNameMask - 1) return kUnknown;
    const bool end = token.size() >= 2 && token[1] == u'/';
    return static_cast<uint16_t>(name | (end ? kEndTag : 0));
  }
  // Most tags are short and a page has few different ones: the stored value
  // of a token of up to eight ASCII characters is kept under the token's
  // characters, one a byte, the last one marked (a direct-mapped table).
  struct ShortToken {
    uint64_t key = 0;  // 0 for none: no token packs to it
    uint16_t stored = 0;
  };
  // What reads a stretch of the list: its own numbers and table.
  struct Reader {
    TagNameIds& ids;
    std::vector<ShortToken>& short_tokens;
    // The stored value for a tag.
    uint16_t StoredFor(TextView token);
  };
  void FillStretch(const TokenStore& list, int64_t from, int64_t to, Reader reader);

  TagNameIds ids_;
  std::vector<uint16_t, TokenStore::UnwrittenAllocator<uint16_t>> names_;
  std::vector<ShortToken> short_tokens_;
};

// One entry of the tag stack.
struct TagEntry {
  // The token as it was when pushed. A token's characters never change
  // (tokens are views into the source text or into the list's append-only
  // arena), so the view keeps the pushed text; it is lower-cased only when
  // read, as few entries ever are.
  TextView text;
  int32_t name = 0;    // number of the tag name of `text`
  int32_t token = 0;   // handle of the token; its index follows the token's moves
  int32_t below = -1;  // in the name lookup: the entry below with the same name, -1 if none
  bool lower = false;  // whether `text` is already lower-cased
};

// The entries of a walk, numbered from 0 up to Top(). The entries stand in
// one array with a movable hole in it, so that the paragraph step can take
// pairs of entries out of the middle at the cost of the distance from its
// last edit; a push closes the hole first.
class TagStack {
 public:
  int64_t Top() const { return static_cast<int64_t>(count_) - 1; }
  bool Has(int64_t e) const { return e >= 0 && e <= Top(); }
  TagEntry& operator[](int64_t e) { return slots_[Place(e)]; }
  const TagEntry& operator[](int64_t e) const { return slots_[Place(e)]; }
  void Push(const TagEntry& entry) {
    if (hole_ != 0) GapTo(count_, true);
    if (count_ == slots_.size()) slots_.resize(std::max<size_t>(64, 2 * count_));
    slots_[count_++] = entry;
  }
  // Entries above `top` leave the stack.
  void Truncate(int64_t top);
  // Entries e and e + 1 leave; the ones above move down two places.
  void ErasePair(int64_t e);

 private:
  size_t Place(int64_t e) const {
    const size_t n = static_cast<size_t>(e);
    return n < gap_ ? n : n + hole_;
  }
  // Moves the hole to stand before entry `at`; with `close` it goes.
  void GapTo(size_t at, bool close = false);

  // Entry n stands at slots_[n] below gap_, at slots_[n + hole_] from it on.
  std::vector<TagEntry> slots_;
  size_t count_ = 0;
  size_t gap_ = 0;
  size_t hole_ = 0;
};

// Storage the two walks use one after the other; the second walk reuses
// what the first grew.
struct WalkBuffers {
  // The handle arrays of the paragraph step's moves (see BoldWalk).
  std::vector<int32_t> position;
  std::vector<int32_t> handle_at;
  // Copies that ArrangeTokens takes of the tokens it rearranges.
  std::vector<TextView> views;
  std::vector<uint16_t> names;
};

// The state of one walk (one bold name) over the token list.
class BoldWalk {
 public:
  BoldWalk(RunState& state, TokenNames& names, WalkBuffers& buffers, TextView bold_name, bool headings);
  void Run();

  RunState& state() { return state_; }
  TokenStore& list() { return list_; }
  TextView bold_name() const { return name_; }
  int64_t bold_slot() const { return bold_slot_; }
  int64_t index() const { return i_; }
  void set_index(int64_t i) { i_ = i; }

  int64_t Top() const { return stack_.Top(); }
  bool Has(int64_t e) const { return stack_.Has(e); }
  // The entry's token lower-cased as it was when pushed.
  TextView EntryText(int64_t e);
  int64_t Handle(int64_t e) const { return stack_[e].token; }
  // The current index of a token handle, and the Index field of an entry.
  int64_t Position(int64_t handle) const {
    if (!moved_) return handle;
    const size_t r = static_cast<size_t>(handle - window_first_);
    return r < buffers_.position.size() ? window_first_ + buffers_.position[r] : handle;
  }
  int64_t Index(int64_t e) const { return Position(Handle(e)); }
  int64_t HandleAt(int64_t index) const {
    if (!moved_) return index;
    const size_t r = static_cast<size_t>(index - window_first_);
    return r < buffers_.handle_at.size() ? window_first_ + buffers_.handle_at[r] : index;
  }

  // Pushes the token at `index`.
  void Push(int64_t index);
  // The name number of the token at `index`, from the numbers the walk
  // keeps, or -1 for no tag (empty, or not starting with "<").
  int32_t NameAt(int64_t index);
  // Push for a token whose name number is known.
  void PushNamed(int64_t index, int32_t name);
  // The name number of an entry.
  int32_t EntryName(int64_t e) const { return stack_[e].name; }
  // The numbers of the tag names the paragraph step looks for, found once
  // a walk: the empty name, br, hr, script (passed over by its rescan), the
  // bold name and p.
  struct StepNames {
    int32_t none, br, hr, script, bold, p;
  };
  const StepNames& step_names();
  void Truncate(int64_t top);
  // Entry e now stands for `token` (a view that stays valid).
  void SetEntryText(int64_t e, TextView token);
  // Rewrites token `index`; the paragraph step writes tokens only so.
  void SetToken(int64_t index, TextView text);
  void EraseEntryPair(int64_t e);
  // The level scan after entries 1..e (e >= 0), every entry read as standing
  // before the paragraph.
  SizeScan PrefixScan(int64_t e);

  // The paragraph step's moves to come stay within indexes first..last.
  void BeginMoves(int64_t first, int64_t last);
  // The moves are over: entries e and above, the only ones that can hold
  // moved tokens, take their tokens' indexes as handles, and every handle
  // is its index again.
  void EndMoves(int64_t e);
  // Token moves that keep every handle on its token.
  void MoveTokenTo(int64_t from, int64_t dest);
  void SwapTokens(int64_t a, int64_t b);
  // Puts the tokens of `handles` (a reordering of the tokens that stand from
  // `first` on) at first, first + 1, ... in that order.
  void ArrangeTokens(int64_t first, const std::vector<int64_t>& handles);

 private:
  bool ConvertCell();
  void Pop(int32_t name);
  // Pop for an end tag that most often closes the top entry.
  void PopName(int32_t name);
  void PushToken(TextView token, int64_t index);
  // PushToken for a token whose name number is known.
  void PushTag(TextView token, int32_t name, int64_t index);
  void PushEntry(const TagEntry& entry);
  // The entry nearest the top, above entry 0, whose tag name is `name`; -1 if none.
  int64_t FindByName(int32_t name);
  // The handle arrays cover indexes lo..hi; they are made at the first move.
  void CoverMoves(int64_t lo, int64_t hi);
  // A move has changed the tokens up to index `p`.
  void Reached(int64_t p) { reach_ = std::max(reach_, p); }
  // The largest index that can hold a bold start tag.
  int64_t LastStartTag() const;
  // Finds the quiet runs of a long list, in stretches at once (see below).
  void FindQuietRuns(size_t parts);
  // Applies the quiet run at runs_[run] to the stack.
  void ApplyQuietRun(size_t run);
  TextView Lowered(TextView text);

  RunState& state_;
  TokenStore& list_;
  const Text name_;
  const Text start_text_;
  const Text end_text_;
  const bool headings_;
  TagStack stack_;
  int64_t bold_slot_ = 0;
  int64_t i_ = 0;

  // Token handles: handle h is the token that stood at index h when the
  // paragraph step began. Outside the step, and in it until its first move,
  // a handle is its index. The step moves tokens only inside the bold
  // element it works on, so the handle arrays cover only that span (the
  // window) and not the whole list: for r = 0, 1, ..., handle
  // window_first_ + r stands at window_first_ + position[r] now, and
  // handle_at[r] is the inverse, both relative to window_first_. A handle
  // outside the window is its index. Token indexes are 32-bit; the narrow
  // type keeps the arrays small.
  bool moved_ = false;
  int64_t window_first_ = 0;
  int64_t span_first_ = 0;  // from BeginMoves
  int64_t span_last_ = -1;
  // No move or rewrite of the walk has changed a token beyond this index
  // (the cell rewrites write no bold start tag, so they need not count).
  int64_t reach_ = -1;

  // The level scan after entries 1..n, all read as "before", for n up to
  // prefix_valid_ (prefix_[n]).
  std::vector<SizeScan> prefix_;
  int64_t prefix_valid_ = 0;

  // The name lookup: for each tag name number the entry nearest the top
  // with that name, and from each entry down through `below` the others.
  // Entries join it only when a lookup is made, bottom up, and leave it as
  // they leave the stack, so each entry is filed once and taken out once.
  // Entries 0..linked_ - 1 are in it; the paragraph step renames and
  // shifts only entries it pushed itself, which are above them.
  TokenNames& names_;
  WalkBuffers& buffers_;
  int32_t bold_id_ = 0;
  std::optional<StepNames> step_names_;
  std::vector<int32_t> newest_;  // by name number; -1 for none
  int64_t linked_ = 0;

  Text lower_scratch_;  // reused to lower-case an entry text

  // Quiet runs. Away from the bold tags the walk only keeps its stack, and
  // most tags it meets are closed again before long: a run of tokens with
  // no bold start or end tag in it, in which every end tag that finds no
  // entry pushed within the run comes while none is left, does no more to
  // the stack than a few pops (those end tags, in order) followed by a few
  // pushes (the entries the run leaves). Such a pop keeps an open bold
  // element open as the token's own would. The runs of a long list are
  // found ahead of the walk on several threads, and the walk takes each run
  // it comes to in one go, as long as none of the run's tokens has changed
  // since they were found and the stack is not empty (a first entry is
  // never matched, which the run cannot know).
  struct QuietRun {
    int32_t start;  // the run covers tokens start..end - 1
    int32_t end;
    uint32_t pops_end;    // its pops are run_pops_[previous run's pops_end..pops_end)
    uint32_t pushes_end;  // and its pushes likewise in run_pushes_
  };
  std::vector<QuietRun> runs_;
  std::vector<int32_t> run_pops_;    // the name numbers of the end tags that pop
  std::vector<int32_t> run_pushes_;  // the indexes of the tags left pushed, bottom up
};

// The paragraph step: called by the walk at a bold end tag when the headings
// flag is set and the cell was not converted. Leaves the walk index at the
// tag where its rescan stopped, which has the walk's bold name.
void BoldParagraphsToHeadings(BoldWalk& walk);

}  // namespace zempral
