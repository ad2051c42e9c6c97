// Bold cells to header cells and bold paragraphs to headings (options 5 and 6).
//
// The pass function, the cell tag rewrite, and the walk state that the walk
// (bold_to_headers.cpp) shares with the paragraph step run inside it
// (bold_paragraphs_to_headings.cpp).
#pragma once

#include <algorithm>
#include <cstdint>
#include <unordered_map>
#include <utility>
#include <vector>

#include "tokens/run.h"
#include "tokens/run_state.h"
#include "tokens/text.h"
#include "tokens/token_store.h"
#include "tokens/token_type.h"

namespace zempral {

// Option 5: data cells whose content ends in a b or strong element become
// header cells; with `headings` (Option::kBoldHeadings ticked) paragraphs inside bold
// elements become headings. Empty inline elements are deleted at the end.
void BoldToHeaders(Run& run);

// Rewrites the data cell start tag at `cell_index` into a header cell start
// tag, unless that comes out longer than the cell tag and the two bold tags
// (the end tag at `bold_end_index`) it replaces. Returns whether it did.
bool CellTagToHeader(RunState& state, int64_t cell_index, int64_t bold_end_index);
// The header cell tag that stands for the data cell tag `cell`, written to
// `out`: "<th" for "<td", no valign="middle", and left alignment unless the
// cell has an alignment of its own (a centred one then goes, as a header
// cell centres its content). The fast one reads a common tag in one pass;
// the plain twin makes the replacements one after the other.
void HeaderCellTag(TextView cell, Text& out);
void PlainHeaderCellTag(TextView cell, Text& out);
// Whether a tag holds "<td" in any case, as the cell rewrite asks of the
// entry below the bold one: the fast one reads only where a "<" is, the
// plain twin searches a lower-case copy.
bool HoldsCellStart(TextView tag);
bool PlainHoldsCellStart(TextView tag);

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

// The key under which the walk's name lookup files a tag: the id of a name
// the table lists (TagId::kNone for the empty name), and for any other name
// a number of its own from kFirstOtherKey on, given to the lower-case name
// the first time the walk meets it. Two tags have one key exactly when
// their tag names are the same, ignoring ASCII case.
inline constexpr int32_t kFirstOtherKey = static_cast<int32_t>(TagId::kCount);

class NameKeys {
 public:
  // The key of a tag (or raw block) of type `type`.
  int32_t Of(TextView token, TokenType type) {
    return type.name != TagId::kOther ? static_cast<int32_t>(type.name) : OfOther(token);
  }

 private:
  int32_t OfOther(TextView token);

  std::unordered_map<Text, int32_t> others_;  // lower-case name -> key
  Text lower_;
};

// One entry of the tag stack.
struct TagEntry {
  // The token as it was when pushed. A token's characters never change
  // (tokens are views into the source text or into the list's append-only
  // arena), so the view keeps the pushed text; it is lower-cased only when
  // read, as few entries ever are.
  TextView text;
  int32_t key = 0;     // the NameKeys key of the tag name of `text`
  int32_t token = 0;   // handle of the token; its index follows the token's moves
  int32_t below = -1;  // in the name lookup: the entry below with the same key, -1 if none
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
  // Puts `n` entries on top at once and returns the first of them, for the
  // caller to fill in.
  TagEntry* Extend(size_t n) {
    if (hole_ != 0) GapTo(count_, true);
    if (count_ + n > slots_.size()) slots_.resize(std::max<size_t>({64, 2 * count_, count_ + n}));
    TagEntry* const first = slots_.data() + count_;
    count_ += n;
    return first;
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
};

// Quiet runs. Away from the bold tags the walk only keeps its stack, and
// most tags it meets are closed again before long: a run of tokens with no
// start or end tag of the bold name in it, in which every end tag that finds
// no entry pushed within the run comes while none is left, does no more to
// the stack than a few pops (those end tags, in order) followed by a few
// pushes (the entries the run leaves). Such a pop keeps an open bold element
// open as the token's own would. Tags of names the table does not list, and
// raw blocks, end a run and are walked on their own.
struct QuietRuns {
  struct Span {
    int32_t start;  // the run covers tokens start..end - 1
    int32_t end;
    uint32_t pops_end;    // its pops are pops[previous run's pops_end..pops_end)
    uint32_t pushes_end;  // and its pushes likewise in pushes
  };
  // Lists whose growth writes nothing, so that the runs of the stretches
  // can be joined into them by several threads at once.
  template <typename T>
  using List = std::vector<T, TokenStore::UnwrittenAllocator<T>>;
  List<Span> runs;
  List<int32_t> pops;    // the keys of the end tags that pop
  List<int32_t> pushes;  // the indexes of the tags left pushed, bottom up
};

// The speed tricks of the walk and the sweep, each with its plain twin
// beside it, which gives the same answer the obvious way.
//
// The quiet runs of list[0, last), found in `parts` stretches at once, one a
// thread; the plain twin finds none, and the walk then walks every token.
QuietRuns FindQuietRuns(const TokenStore& list, TagId bold, size_t parts);
QuietRuns PlainFindQuietRuns();
// The last index holding the bold start tag `start_text` (of name `bold`),
// or -1: a long list is read in `parts` stretches at once.
int64_t FindLastBoldStart(const TokenStore& list, TagId bold, TextView start_text, size_t parts);
int64_t PlainFindLastBoldStart(const TokenStore& list, TextView start_text);
// One bit for each i whose tokens i and i + 1 make an empty inline element
// (an inline start tag and an end tag of its name), for i < LastIndex():
// found by the tokens' types, and whether a name is inline found once a
// name, in `parts` stretches at once.
std::vector<uint64_t> FindEmptyPairs(const RunState& state, size_t parts);
std::vector<uint64_t> PlainFindEmptyPairs(const RunState& state);

// The state of one walk (one bold name) over the token list.
class BoldWalk {
 public:
  BoldWalk(RunState& state, NameKeys& keys, WalkBuffers& buffers, TextView bold_name, bool headings);
  void Run();

  // Whether the paragraph step empties the bold start and end tags that it
  // leaves side by side (see EmptiesBoldPair). Set for the last walk only.
  void set_empties_bold_pair(bool on) { empties_bold_pair_ = on; }
  bool empties_bold_pair() const { return empties_bold_pair_; }

  RunState& state() { return state_; }
  TokenStore& list() { return list_; }
  TagId bold_tag() const { return bold_tag_; }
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

  // Pushes the tag at `index`, of type `type`.
  void Push(int64_t index, TokenType type);
  // The key of an entry's tag name, and whether it is that of a listed name.
  int32_t EntryKey(int64_t e) const { return stack_[e].key; }
  static bool KeyIs(int32_t key, TagId id) { return key == static_cast<int32_t>(id); }
  void Truncate(int64_t top);
  // Entry e now stands for the token at `index`, as it is now.
  void SetEntryText(int64_t e, int64_t index);
  // Rewrites token `index`; the paragraph step writes tokens only so.
  void SetToken(int64_t index, TextView text);
  void EraseEntryPair(int64_t e);
  // The level scan after entries 1..e (e >= 0), every entry read as standing
  // before the paragraph; the plain twin reads the entries each time.
  SizeScan PrefixScan(int64_t e);
  SizeScan PlainPrefixScan(int64_t e);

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
  // Walks tokens from i_ on, up to `to` at most, and returns whether it
  // stopped at a bold end tag of the open bold element (i_ is then its index).
  bool WalkToBoldEnd(int64_t to);
  // At the start of a quiet run: takes it whole when it may, and then
  // returns true with i_ at its last token.
  bool TakeQuietRun();
  // At the bold end tag i_: the cell rewrite or the paragraph step, and
  // the bold element closes.
  void CloseBold();
  // Where the walk may stop: the last token, or with no bold element open,
  // the token after the last that can be a bold start tag.
  int64_t StopIndex() const;
  // The first quiet run that starts at i_ or later.
  void FindNextRun();
  bool ConvertCell();
  void Pop(int32_t key);
  // Pop for an end tag that most often closes the top entry.
  void PopKey(int32_t key);
  void PushTag(TextView token, int32_t key, int64_t index);
  // The entry nearest the top, above entry 0, with the key `key`; -1 if none.
  int64_t FindByKey(int32_t key);
  // The handle arrays cover indexes lo..hi; they are made at the first move.
  void CoverMoves(int64_t lo, int64_t hi);
  // A move has changed the tokens up to index `p`.
  void Reached(int64_t p) { reach_ = std::max(reach_, p); }
  // Applies the quiet run at quiet_.runs[run] to the stack.
  void ApplyQuietRun(size_t run);
  TextView Lowered(TextView text);

  RunState& state_;
  TokenStore& list_;
  const Text name_;
  const TagId bold_tag_;
  const Text start_text_;
  const Text end_text_;
  const bool headings_;
  bool empties_bold_pair_ = false;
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

  // The name lookup: for each key the entry nearest the top with that key,
  // and from each entry down through `below` the others. Entries join it
  // only when a lookup is made, bottom up, and leave it as they leave the
  // stack, so each entry is filed once and taken out once. Entries
  // 0..linked_ - 1 are in it; the paragraph step renames and shifts only
  // entries it pushed itself, which are above them.
  NameKeys& keys_;
  WalkBuffers& buffers_;
  std::vector<int32_t> newest_;  // by key; -1 for none
  int64_t linked_ = 0;

  Text lower_scratch_;  // reused to lower-case an entry text

  // The walk's progress: the steps from shown_ to i_ - 1 are still to be
  // handed to the run's progress cursor, which the walk does at least
  // every kProgressRun tokens.
  int64_t shown_ = 0;
  // The last token that can be a bold start tag when the walk began.
  int64_t last_start_ = -1;

  // The quiet runs of the list, found ahead of the walk; the walk takes each
  // run it comes to in one go, as long as none of the run's tokens has
  // changed since they were found and the stack is not empty (a first entry
  // is never matched, which the run cannot know).
  QuietRuns quiet_;
  size_t next_run_ = 0;
  int64_t next_start_ = 0;  // the start of quiet_.runs[next_run_], or past every index
};

// The paragraph step: called by the walk at a bold end tag when the headings
// flag is set and the cell was not converted. Leaves the walk index at the
// tag where its rescan stopped, which has the walk's bold name.
void BoldParagraphsToHeadings(BoldWalk& walk);

}  // namespace zempral
