// Bold cells to header cells (option 5), and with option 6 bold paragraphs
// to headings.
//
// The rules, over the token kinds of tokens/token_type.h. The list is walked
// twice, once for the bold name strong and then for b, each walk with a
// stack of the open tags; then one sweep deletes empty inline elements.
//
// - Text and empty tokens are passed over.
// - A start tag is pushed; a raw block is pushed unless it begins with "</".
// - An end tag (or a raw block that begins with "</") pops: the entry
//   nearest the top whose tag has the same tag name (ignoring ASCII case)
//   leaves the stack with every entry above it. The first entry is never
//   matched, and an end tag whose name no entry has does nothing. When the
//   entry that leaves stands at or below the open bold element, the bold
//   start tag stays open, in the place of the entry that left.
// - The start tag that is exactly "<b>" (any case; "<strong>" in the first
//   walk) opens the bold element: its entry. A bold start tag in the first
//   entry never counts as open.
// - At the end tag that is exactly "</b>" while the bold element is open:
//   when the entry below the bold one contains "<td", the token after the
//   end tag is exactly "</td>", and the cell tag rewritten as a header cell
//   tag (CellTagToHeader) is no longer than the cell tag and both bold tags,
//   the data cell becomes a header cell: the bold tags are emptied and the
//   "</td>" becomes "</th>". A header cell shows its text bold, so the page
//   looks the same. Otherwise, with the headings flag, the paragraph step
//   (bold_paragraphs_to_headings.cpp) runs. Then the bold element is
//   closed, and the end tag pops like any other.
// - The last token of the list is never walked.
// - The sweep, left to right: an inline start tag directly followed by an
//   end tag of the same tag name makes an empty element, and both tokens are
//   emptied (not when the start tag is the end tag of the pair just
//   emptied). An empty element shows nothing.
//
// Never touched: cells whose bold element is not the innermost open element
// or is not followed at once by "</td>", bold tags with attributes, and any
// tag that is not an inline start tag directly followed by its end tag in
// the sweep.
//
// The speed tricks (quiet runs, the search for the last bold start tag, the
// sweep's pairs found on several threads) each stand behind a named function
// with a plain twin; see the end of this file.
#include "passes/bold_to_headers.h"

#include <algorithm>
#include <bit>
#include <cassert>
#include <limits>
#include <numeric>

#include "tokens/fast_paths.h"
#include "tokens/options.h"
#include "tokens/parallel.h"
#include "tokens/token_marks.h"
#include "tokens/token_ops.h"

namespace zempral {

namespace {

// The bar steps once a token walked; the walk hands its steps to the cursor
// at least every this many tokens, so that the bar moves during a long walk.
constexpr int64_t kProgressRun = 1024;
constexpr int64_t kNoRun = std::numeric_limits<int64_t>::max();
// How far ahead of the token it is at the walk fetches bold tags' texts.
constexpr int64_t kTextAhead = 12;

bool HasCapital(TextView text) {
  for (const char16_t c : text) {
    if (c >= u'A' && c <= u'Z') return true;
  }
  return false;
}

// Whether a tag or raw block closes an element: an end tag, or a raw block
// that begins with "</".
bool Closes(TokenType type, TextView token) {
  return type.kind == TokenKind::kEndTag ||
         (type.kind == TokenKind::kRawBlock && token.size() >= 2 && token[1] == u'/');
}

bool IsTagOrRawBlock(TokenType type) { return type.IsTag() || type.kind == TokenKind::kRawBlock; }

}  // namespace

// ---- The walk

BoldWalk::BoldWalk(RunState& state, NameKeys& keys, WalkBuffers& buffers, TextView bold_name, bool headings)
    : state_(state),
      list_(state.TokenList),
      name_(bold_name),
      bold_tag_(TagIdOf(bold_name)),
      start_text_(u"<" + name_ + u">"),
      end_text_(u"</" + name_ + u">"),
      headings_(headings),
      keys_(keys),
      buffers_(buffers) {
  assert(bold_tag_ != TagId::kOther);
}

void BoldWalk::Run() {
  // LastIndex does not change during the walk; the last token is only ever a
  // neighbour.
  const int64_t last = list_.LastIndex();
  if (kFastPaths) last_start_ = FindLastBoldStart(list_, bold_tag_, start_text_, StretchesFor(state_, list_.Size()));
  // With no bold start tag at all the walk has nothing to do (see
  // StopIndex), and needs no runs.
  if (!kFastPaths || last_start_ >= 0) {
    quiet_ = FindQuietRuns(list_, bold_tag_, StretchesFor(state_, last));
  }
  shown_ = i_;
  FindNextRun();
  for (int64_t stop = StopIndex(); i_ < stop; stop = StopIndex()) {
    if (i_ - shown_ >= kProgressRun) {
      state_.Progress().Steps(shown_, i_ - 1);
      shown_ = i_;
    }
    if (WalkToBoldEnd(std::min(stop, shown_ + kProgressRun))) CloseBold();
  }
  // The rest of the list, and the token the paragraph step may have left
  // the walk at when that is the last.
  state_.Progress().Steps(shown_, std::max(i_, last) - 1);
}

int64_t BoldWalk::StopIndex() const {
  const int64_t last = list_.LastIndex();
  // A token beyond both last_start_ and reach_ is the one that stood there
  // when the walk began, so it is no bold start tag. With no bold element
  // open the rest of the walk would only keep its stack.
  if (!kFastPaths || bold_slot_ != 0) return last;
  return std::min(last, std::max(last_start_, reach_) + 1);
}

bool BoldWalk::WalkToBoldEnd(int64_t to) {
  // The index is kept in a local for the loop and handed back at its end.
  int64_t i = i_;
  bool at_bold_end = false;
  for (; i < to; ++i) {
    if (i >= next_start_) {
      i_ = i;
      if (TakeQuietRun()) {
        i = i_;
        continue;
      }
    }
    const TokenType type = list_.Type(i);
    if (!IsTagOrRawBlock(type)) continue;
    // The text of a bold tag a little way ahead is fetched now, as the
    // walk will read it.
    if (i + kTextAhead < to && list_.Type(i + kTextAhead).name == bold_tag_) {
      __builtin_prefetch(list_.At(i + kTextAhead).data());
    }
    // The token's text is read only to be pushed, for a raw block, for a
    // name the table does not list, or when it may be the bold end tag.
    TextView token;
    if (type.kind == TokenKind::kRawBlock) token = list_.At(i);
    if (Closes(type, token)) {
      if (bold_slot_ != 0 && type.IsEnd(bold_tag_) && EqualsLower(list_.At(i), end_text_)) {
        at_bold_end = true;
        break;
      }
      PopKey(type.name != TagId::kOther ? static_cast<int32_t>(type.name) : keys_.Of(list_.At(i), type));
      continue;
    }
    if (token.data() == nullptr) token = list_.At(i);
    PushTag(token, keys_.Of(token, type), i);
    if (type.IsStart(bold_tag_) && EqualsLower(token, start_text_)) bold_slot_ = Top();
  }
  i_ = i;
  return at_bold_end;
}

void BoldWalk::CloseBold() {
  state_.Progress().Steps(shown_, i_ - 1);
  if (!ConvertCell() && headings_) BoldParagraphsToHeadings(*this);
  // The step leaves i_ at a tag with the bold name.
  shown_ = i_;
  bold_slot_ = 0;
  Pop(static_cast<int32_t>(bold_tag_));
  ++i_;
  FindNextRun();
}

bool BoldWalk::ConvertCell() {
  // The token after the bold end tag is told by its type first (the text
  // "</td>" is always typed as a td end tag), which passes over a bold
  // paragraph without reading any text.
  constexpr TextView kCellEnd = u"</td>";
  if (kFastPaths && !list_.Type(i_ + 1).IsEnd(TagId::kTd)) return false;
  if (list_.At(i_ + 1) != kCellEnd) return false;
  const int64_t cell = bold_slot_ - 1;
  if (!HoldsCellStart(stack_[cell].text)) return false;
  if (!CellTagToHeader(state_, Index(cell), i_)) return false;
  list_.Set(Index(bold_slot_), u"");
  list_.Set(i_, u"");
  list_.Set(i_ + 1, u"</th>");
  Reached(i_ + 1);
  return true;
}

void BoldWalk::FindNextRun() {
  const auto before = [&](const QuietRuns::Span& r) { return r.start < i_; };
  const auto& runs = quiet_.runs;
  // The walk mostly goes on a little way past the run it looked for last:
  // the search gallops forward from there, and goes over all the runs only
  // when the index has gone back behind it.
  size_t lo = 0;
  size_t hi = runs.size();
  if (next_run_ > 0 && next_run_ <= hi && before(runs[next_run_ - 1])) {
    lo = next_run_;
    for (size_t step = 1; lo < hi; step *= 2) {
      const size_t probe = std::min(lo + step, hi) - 1;
      if (!before(runs[probe])) {
        hi = probe;
        break;
      }
      lo = probe + 1;
    }
  }
  const auto first = runs.begin();
  next_run_ = static_cast<size_t>(
      std::partition_point(first + static_cast<ptrdiff_t>(lo), first + static_cast<ptrdiff_t>(hi), before) - first);
  next_start_ = next_run_ < runs.size() ? runs[next_run_].start : kNoRun;
}

bool BoldWalk::TakeQuietRun() {
  assert(next_start_ == i_);
  const QuietRuns::Span& r = quiet_.runs[next_run_];
  const bool take = i_ > reach_ && Top() >= 0 && r.end <= StopIndex();
  if (take) ApplyQuietRun(next_run_);
  ++next_run_;
  next_start_ = next_run_ < quiet_.runs.size() ? quiet_.runs[next_run_].start : kNoRun;
  if (take) i_ = r.end - 1;
  return take;
}

void BoldWalk::ApplyQuietRun(size_t run) {
  const QuietRuns::Span& r = quiet_.runs[run];
  // The tokens the next run pushes are fetched while this one is taken,
  // and the texts of the tokens that end the next runs, which are most
  // often bold tags that the walk reads.
  if (run + 1 < quiet_.runs.size()) {
    for (uint32_t p = r.pushes_end; p < quiet_.runs[run + 1].pushes_end; ++p) list_.Prefetch(quiet_.pushes[p]);
  }
  // The slot of such a token is fetched four runs ahead, and its text two
  // runs ahead, when the slot is there, so that neither waits.
  if (run + 4 < quiet_.runs.size()) list_.Prefetch(quiet_.runs[run + 4].end);
  if (run + 2 < quiet_.runs.size()) __builtin_prefetch(list_.At(quiet_.runs[run + 2].end).data());
  for (uint32_t p = run == 0 ? 0 : quiet_.runs[run - 1].pops_end; p < r.pops_end; ++p) PopKey(quiet_.pops[p]);
  // The pushes go on in one go. The walk makes no moves outside the
  // paragraph step, so a token's handle is its index; and a run holds only
  // tags of listed names, whose key is their id.
  assert(!moved_);
  const uint32_t first = run == 0 ? 0 : quiet_.runs[run - 1].pushes_end;
  if (first == r.pushes_end) return;
  TagEntry* entry = stack_.Extend(r.pushes_end - first);
  for (uint32_t p = first; p < r.pushes_end; ++p, ++entry) {
    const int32_t index = quiet_.pushes[p];
    *entry = TagEntry{list_.At(index), static_cast<int32_t>(list_.Type(index).name), index, -1, false};
  }
}

// ---- The stack and its name lookup

int32_t NameKeys::OfOther(TextView token) {
  lower_.assign(RawTagName(token));
  for (char16_t& c : lower_) c = LowerAscii(c);
  const auto [at, added] = others_.try_emplace(lower_, kFirstOtherKey + static_cast<int32_t>(others_.size()));
  return at->second;
}

inline void BoldWalk::PushTag(TextView token, int32_t key, int64_t index) {
  TagEntry entry;
  entry.text = token;
  entry.key = key;
  entry.token = static_cast<int32_t>(HandleAt(index));
  stack_.Push(entry);
}

void BoldWalk::Push(int64_t index, TokenType type) {
  const TextView token = list_.At(index);
  PushTag(token, keys_.Of(token, type), index);
}

inline void BoldWalk::PopKey(int32_t key) {
  const int64_t top = Top();
  if (top < 1 || top <= bold_slot_ || stack_[top].key != key) {
    Pop(key);
    return;
  }
  // The top entry is the one nearest the top with the key, and lies above
  // the bold entry: Truncate(top - 1), for one entry.
  if (top < linked_) {
    newest_[static_cast<size_t>(key)] = stack_[top].below;
    linked_ = top;
  }
  stack_.Truncate(top - 1);
  prefix_valid_ = std::min(prefix_valid_, top - 1);
}

void BoldWalk::Pop(int32_t key) {
  const int64_t k = FindByKey(key);
  if (k < 1) return;
  if (k > bold_slot_) {
    Truncate(k - 1);
    return;
  }
  // The end tag closed an element around the open bold element: the bold
  // start tag stays open, in the place of the closed element.
  const TagEntry bold = stack_[bold_slot_];
  Truncate(k - 1);
  stack_.Push(bold);
  bold_slot_ = k;
}

inline int64_t BoldWalk::FindByKey(int32_t key) {
  // The entries pushed since the last lookup join it, bottom up.
  for (const int64_t top = Top(); linked_ <= top; ++linked_) {
    TagEntry& entry = stack_[linked_];
    const size_t n = static_cast<size_t>(entry.key);
    if (n >= newest_.size()) newest_.resize(n + 1, -1);
    entry.below = newest_[n];
    newest_[n] = static_cast<int32_t>(linked_);
  }
  if (key < 0 || static_cast<size_t>(key) >= newest_.size()) return -1;
  const int32_t e = newest_[static_cast<size_t>(key)];
  return e >= 1 ? e : -1;
}

void BoldWalk::Truncate(int64_t top) {
  // The leaving entries leave the name lookup, the top one first.
  for (int64_t e = linked_ - 1; e > top; --e) {
    const TagEntry& entry = stack_[e];
    newest_[static_cast<size_t>(entry.key)] = entry.below;
  }
  linked_ = std::min(linked_, std::max<int64_t>(top + 1, 0));
  stack_.Truncate(top);
  prefix_valid_ = std::min(prefix_valid_, std::max<int64_t>(top, 0));
}

TextView BoldWalk::EntryText(int64_t e) {
  TagEntry& entry = stack_[e];
  if (!entry.lower) {
    entry.text = Lowered(entry.text);
    entry.lower = true;
  }
  return entry.text;
}

TextView BoldWalk::Lowered(TextView text) {
  if (!HasCapital(text)) return text;
  lower_scratch_.assign(text);
  for (char16_t& c : lower_scratch_) c = LowerAscii(c);
  // The list's arena keeps the copy for the whole pass.
  return list_.Intern(lower_scratch_);
}

void BoldWalk::SetEntryText(int64_t e, int64_t index) {
  assert(e >= linked_);
  TagEntry& entry = stack_[e];
  entry.text = list_.At(index);
  entry.lower = false;
  entry.key = keys_.Of(entry.text, list_.Type(index));
  prefix_valid_ = std::min(prefix_valid_, e - 1);
}

void BoldWalk::SetToken(int64_t index, TextView text) {
  list_.Set(index, text);
  Reached(index);
}

void BoldWalk::EraseEntryPair(int64_t e) {
  assert(e >= linked_);
  stack_.ErasePair(e);
  prefix_valid_ = std::min(prefix_valid_, e - 1);
}

SizeScan BoldWalk::PrefixScan(int64_t e) {
  if constexpr (!kFastPaths) return PlainPrefixScan(e);
  // The scans after each entry are kept, and those at and above an entry
  // that changes or leaves are made again when next asked for.
  if (e <= 0) return SizeScan{};
  if (prefix_.size() <= static_cast<size_t>(e)) prefix_.resize(static_cast<size_t>(e) + 1);
  while (prefix_valid_ < e) {
    const int64_t n = prefix_valid_ + 1;
    SizeScan scan = n == 1 ? SizeScan{} : prefix_[static_cast<size_t>(n - 1)];
    bool inner = false;  // never set before the paragraph
    ScanLevelTag(scan, inner, EntryText(n), -1);
    prefix_[static_cast<size_t>(n)] = scan;
    prefix_valid_ = n;
  }
  return prefix_[static_cast<size_t>(e)];
}

SizeScan BoldWalk::PlainPrefixScan(int64_t e) {
  SizeScan scan;
  for (int64_t n = 1; n <= e; ++n) {
    bool inner = false;  // never set before the paragraph
    ScanLevelTag(scan, inner, EntryText(n), -1);
  }
  return scan;
}

void BoldWalk::BeginMoves(int64_t first, int64_t last) {
  span_first_ = first;
  span_last_ = last;
}

void BoldWalk::EndMoves(int64_t e) {
  if (moved_) {
#ifndef NDEBUG
    // The entries below e were pushed before the span and stand before it.
    for (int64_t n = 0; n < e && n <= Top(); ++n) assert(Position(stack_[n].token) == stack_[n].token);
#endif
    for (int64_t n = std::max<int64_t>(e, 0); n <= Top(); ++n) {
      stack_[n].token = static_cast<int32_t>(Position(stack_[n].token));
    }
  }
  moved_ = false;
  span_first_ = 0;
  span_last_ = -1;
}

void BoldWalk::CoverMoves(int64_t lo, int64_t hi) {
  std::vector<int32_t>& position = buffers_.position;
  std::vector<int32_t>& handle_at = buffers_.handle_at;
  if (!moved_) {
    // The first move: arrays for the whole span, every token in its place.
    int64_t first = lo;
    int64_t last = hi;
    if (span_first_ <= span_last_) {
      first = std::min(first, span_first_);
      last = std::max(last, span_last_);
    }
    moved_ = true;
    window_first_ = first;
    position.resize(static_cast<size_t>(last - first + 1));
    std::iota(position.begin(), position.end(), 0);
    handle_at.assign(position.begin(), position.end());
    return;
  }
  const int64_t size = static_cast<int64_t>(position.size());
  const int64_t old_last = window_first_ + size - 1;
  if (lo >= window_first_ && hi <= old_last) return;
  // A move beyond the window, which the step does not make: the window
  // grows to take it in, at least doubling so that growing stays linear.
  int64_t first = window_first_;
  int64_t last = old_last;
  if (lo < first) first = std::max<int64_t>(0, std::min(lo, first - size));
  if (hi > last) last = std::min(list_.LastIndex(), std::max(hi, last + size));
  std::vector<int32_t> new_position(static_cast<size_t>(last - first + 1));
  std::iota(new_position.begin(), new_position.end(), 0);
  std::vector<int32_t> new_handle_at = new_position;
  const int32_t shift = static_cast<int32_t>(window_first_ - first);
  for (size_t r = 0; r < position.size(); ++r) {
    new_position[r + static_cast<size_t>(shift)] = position[r] + shift;
    new_handle_at[r + static_cast<size_t>(shift)] = handle_at[r] + shift;
  }
  position.swap(new_position);
  handle_at.swap(new_handle_at);
  window_first_ = first;
}

void BoldWalk::MoveTokenTo(int64_t from, int64_t dest) {
  if (from == dest) return;
  const int64_t lo = std::min(from, dest);
  const int64_t hi = std::max(from, dest);
  CoverMoves(lo, hi);
  list_.Move(from, dest);
  Reached(hi);
  std::vector<int32_t>& position = buffers_.position;
  std::vector<int32_t>& handle_at = buffers_.handle_at;
  const int64_t rf = from - window_first_;
  const int64_t rd = dest - window_first_;
  const auto first = handle_at.begin();
  if (rf < rd) {
    std::rotate(first + rf, first + rf + 1, first + rd + 1);
  } else {
    std::rotate(first + rd, first + rf, first + rf + 1);
  }
  for (int64_t r = lo - window_first_; r <= hi - window_first_; ++r) {
    position[static_cast<size_t>(handle_at[static_cast<size_t>(r)])] = static_cast<int32_t>(r);
  }
}

void BoldWalk::SwapTokens(int64_t a, int64_t b) {
  CoverMoves(std::min(a, b), std::max(a, b));
  list_.Swap(a, b);
  Reached(std::max(a, b));
  std::vector<int32_t>& position = buffers_.position;
  std::vector<int32_t>& handle_at = buffers_.handle_at;
  const size_t ra = static_cast<size_t>(a - window_first_);
  const size_t rb = static_cast<size_t>(b - window_first_);
  std::swap(handle_at[ra], handle_at[rb]);
  position[static_cast<size_t>(handle_at[ra])] = static_cast<int32_t>(ra);
  position[static_cast<size_t>(handle_at[rb])] = static_cast<int32_t>(rb);
}

void BoldWalk::ArrangeTokens(int64_t first, const std::vector<int64_t>& handles) {
  Reached(first + static_cast<int64_t>(handles.size()) - 1);
  // Place by place from the front: the token due at a place is swapped in
  // from behind it, as the places before are done. A token keeps its text
  // and type as it moves, so none is written again.
  for (size_t n = 0; n < handles.size(); ++n) {
    const int64_t p = first + static_cast<int64_t>(n);
    const int64_t from = Position(handles[n]);
    assert(from >= p);
    if (from != p) SwapTokens(p, from);
  }
}

// ---- TagStack

void TagStack::GapTo(size_t at, bool close) {
  const auto slots = slots_.begin();
  if (at < gap_) {
    std::move_backward(slots + static_cast<ptrdiff_t>(at), slots + static_cast<ptrdiff_t>(gap_),
                       slots + static_cast<ptrdiff_t>(gap_ + hole_));
  } else if (at > gap_) {
    std::move(slots + static_cast<ptrdiff_t>(gap_ + hole_), slots + static_cast<ptrdiff_t>(at + hole_),
              slots + static_cast<ptrdiff_t>(gap_));
  }
  gap_ = at;
  if (close) hole_ = 0;
}

void TagStack::Truncate(int64_t top) {
  if (top >= Top()) return;
  count_ = static_cast<size_t>(top + 1);
  if (gap_ >= count_) {
    // The hole was above the entries that stay.
    gap_ = count_;
    hole_ = 0;
  }
}

void TagStack::ErasePair(int64_t e) {
  GapTo(static_cast<size_t>(e + 2));
  gap_ -= 2;
  hole_ += 2;
  count_ -= 2;
}

// ---- The cell rewrite

bool CellTagToHeader(RunState& state, int64_t cell_index, int64_t bold_end_index) {
  TokenStore& list = state.TokenList;
  if (!list.InRange(cell_index) || !list.InRange(bold_end_index)) return false;
  const TextView cell = list.At(cell_index);
  // The cell tag plus both bold tags: the end tag is one longer than the start.
  const int64_t limit = static_cast<int64_t>(cell.size() + 2 * list.At(bold_end_index).size()) - 1;
  // Built in a buffer kept from one cell to the next, so that a page of
  // many cells makes no allocation a cell.
  thread_local Text t;
  HeaderCellTag(cell, t);
  if (static_cast<int64_t>(t.size()) > limit) return false;
  list.Set(cell_index, t);
  return true;
}

namespace {

constexpr TextView kMiddle = u" valign=\"middle\"";
constexpr TextView kCentre = u" align=\"center\"";
constexpr TextView kAlign = u" align";

// Whether a space followed by `c` may begin one of the three texts the
// rewrite looks for.
bool BeginsAttribute(char16_t c) {
  const char16_t lower = LowerAscii(c);
  return lower == u'a' || lower == u'v';
}

}  // namespace

bool PlainHoldsCellStart(TextView tag) { return Contains(ToLower(tag), u"<td"); }

bool HoldsCellStart(TextView tag) {
  if constexpr (!kFastPaths) return PlainHoldsCellStart(tag);
  // Read where a "<" is, with no lower-case copy.
  for (size_t p = FindChar(tag, u'<'); p != kNpos && p + 2 < tag.size(); p = FindChar(tag, u'<', p + 1)) {
    if (LowerAscii(tag[p + 1]) == u't' && LowerAscii(tag[p + 2]) == u'd') return true;
  }
  return false;
}

void PlainHeaderCellTag(TextView cell, Text& t) {
  thread_local Text out;
  t.assign(u"<th");
  if (cell.size() > 3) t.append(cell.substr(3));
  if (ReplaceAllInto(t, kMiddle, u"", out)) t.swap(out);
  // A header cell centres its content; keep the data cell's left alignment.
  if (!ContainsIgnoreCase(t, kAlign)) {
    t.pop_back();
    t += u" align=\"left\">";
  }
  if (ReplaceAllInto(t, kCentre, u"", out)) t.swap(out);
}

void HeaderCellTag(TextView cell, Text& t) {
  if constexpr (!kFastPaths) return PlainHeaderCellTag(cell, t);
  t.assign(u"<th");
  if (cell.size() > 3) t.append(cell.substr(3));
  // Each of the three texts begins with a space and an a or a v. With no
  // such place in the tag none of them is there; with one, it is read
  // there alone; with more, the plain rewrite does it.
  size_t at = kNpos;
  for (size_t p = 0; p + 1 < t.size(); ++p) {
    if (t[p] != u' ' || !BeginsAttribute(t[p + 1])) continue;
    if (at != kNpos) return PlainHeaderCellTag(cell, t);
    at = p;
  }
  bool aligned = false;
  if (at != kNpos) {
    const TextView rest = TextView(t).substr(at);
    const TextView cut = StartsWithLower(rest, kMiddle) ? kMiddle : StartsWithLower(rest, kCentre) ? kCentre : u"";
    if (!cut.empty()) {
      // Taking it out must not make a new such place where the two sides meet.
      const size_t after = at + cut.size();
      if (t[at - 1] == u' ' && after < t.size() && BeginsAttribute(t[after])) return PlainHeaderCellTag(cell, t);
      t.erase(at, cut.size());
    }
    // The centring is looked for only after the test for an alignment, so
    // a centred cell counts as aligned.
    aligned = cut == kCentre || (cut.empty() && StartsWithLower(rest, kAlign));
  }
  if (!aligned) {
    t.pop_back();
    t += u" align=\"left\">";
  }
}

// ---- Speed tricks and their plain twins

namespace {

bool SameTagName(TextView a, TextView b) {
  const TextView x = RawTagName(a);
  const TextView y = RawTagName(b);
  if (x.size() != y.size()) return false;
  for (size_t n = 0; n < x.size(); ++n) {
    if (LowerAscii(x[n]) != LowerAscii(y[n])) return false;
  }
  return true;
}

// Whether start tag `a` and the end tag `b` after it make an empty inline
// element, read from the tokens.
bool EmptyInlinePair(const RunState& state, TextView a, TextView b) {
  // Cheap rejects first: an inline tag has a name of its own, which starts
  // at the second or third character of a and at the third of b.
  return b.size() >= 4 && b[0] == u'<' && b[1] == u'/' && a.size() >= 3 && a[0] == u'<' && a[1] != u'/' &&
         (LowerAscii(a[1]) == LowerAscii(b[2]) || LowerAscii(a[2]) == LowerAscii(b[2])) && SameTagName(a, b) &&
         IsInlineTag(state, a);
}

// The first index of stretch k of `parts` over [0, size).
int64_t StretchStart(int64_t size, size_t parts, size_t k) {
  return size / static_cast<int64_t>(parts) * static_cast<int64_t>(k);
}

// The quiet runs of one stretch [from, to) of the list.
class QuietRunFinder {
 public:
  QuietRunFinder(const TokenStore& list, TagId bold, QuietRuns& out)
      : list_(list), bold_(bold), out_(out), newest_(kFirstOtherKey, -1) {}

  void Find(int64_t from, int64_t to) {
    // A run is cut after this many tokens, so that a walk that comes out of
    // a bold element anywhere soon meets the start of one.
    constexpr int64_t kLongestRun = 1024;
    start_ = from;
    for (int64_t i = from; i < to; ++i) {
      if (i - start_ >= kLongestRun) {
        Close(i);
        start_ = i;
      }
      if (EndsRun(i)) {
        Close(i);
        start_ = i + 1;
      }
    }
    Close(to);
  }

 private:
  // The entries pushed within the run, with a name lookup like the walk's.
  struct Pushed {
    int32_t index;
    int32_t key;
    int32_t below;
  };

  // Takes token i into the run, or returns whether it ends the run, to be
  // walked on its own: a tag of a name the table does not list, a raw
  // block, an end tag that would reach below the run while entries of the
  // run stand, and any start or end tag of the bold name, after which a run
  // starts where a bold element may have ended. Whether such a tag is a
  // bold tag is left to the walk, so that no token's text is read here. A
  // cell end tag right after an end tag of the bold name is walked on its
  // own too: the cell rewrite may change it, and a run that starts with a
  // changed token is not taken.
  bool EndsRun(int64_t i) {
    const TokenType type = list_.Type(i);
    if (after_bold_end_) {
      after_bold_end_ = false;
      if (type.IsEnd(TagId::kTd)) return true;
    }
    if (!IsTagOrRawBlock(type)) return false;
    if (type.kind == TokenKind::kRawBlock || type.name == TagId::kOther) return true;
    const auto key = static_cast<int32_t>(type.name);
    if (type.kind == TokenKind::kStartTag) {
      if (type.name == bold_) return true;
      pushed_.push_back({static_cast<int32_t>(i), key, newest_[static_cast<size_t>(key)]});
      newest_[static_cast<size_t>(key)] = static_cast<int32_t>(pushed_.size() - 1);
      return false;
    }
    if (type.name == bold_) {
      after_bold_end_ = true;
      return true;
    }
    if (const int32_t e = newest_[static_cast<size_t>(key)]; e >= 0) {
      while (pushed_.size() > static_cast<size_t>(e)) {
        newest_[static_cast<size_t>(pushed_.back().key)] = pushed_.back().below;
        pushed_.pop_back();
      }
      return false;
    }
    if (!pushed_.empty()) return true;
    out_.pops.push_back(key);
    return false;
  }

  // The run from start_ ends before `end`.
  void Close(int64_t end) {
    if (end > start_) {
      for (const Pushed& e : pushed_) out_.pushes.push_back(e.index);
      out_.runs.push_back({static_cast<int32_t>(start_), static_cast<int32_t>(end),
                           static_cast<uint32_t>(out_.pops.size()), static_cast<uint32_t>(out_.pushes.size())});
    }
    for (const Pushed& e : pushed_) newest_[static_cast<size_t>(e.key)] = -1;
    pushed_.clear();
  }

  const TokenStore& list_;
  const TagId bold_;
  QuietRuns& out_;
  std::vector<Pushed> pushed_;
  std::vector<int32_t> newest_;  // by key: the newest pushed entry, -1 for none
  int64_t start_ = 0;
  bool after_bold_end_ = false;  // the last token was an end tag of the bold name
};

// The runs of the stretches one after the other, their pops and pushes
// numbered for the whole list: each stretch copied into its place on a
// thread of its own, as a long page has many runs.
QuietRuns JoinQuietRuns(const std::vector<QuietRuns>& found) {
  const size_t parts = found.size();
  // Where each stretch's runs, pops and pushes begin in the joined lists.
  std::vector<size_t> runs(parts + 1, 0);
  std::vector<size_t> pops(parts + 1, 0);
  std::vector<size_t> pushes(parts + 1, 0);
  for (size_t k = 0; k < parts; ++k) {
    runs[k + 1] = runs[k] + found[k].runs.size();
    pops[k + 1] = pops[k] + found[k].pops.size();
    pushes[k + 1] = pushes[k] + found[k].pushes.size();
  }
  QuietRuns all;
  all.runs.resize(runs[parts]);
  all.pops.resize(pops[parts]);
  all.pushes.resize(pushes[parts]);
  RunParts(parts, [&](size_t k) {
    const QuietRuns& f = found[k];
    const auto pop_base = static_cast<uint32_t>(pops[k]);
    const auto push_base = static_cast<uint32_t>(pushes[k]);
    QuietRuns::Span* out = all.runs.data() + runs[k];
    for (QuietRuns::Span r : f.runs) {
      r.pops_end += pop_base;
      r.pushes_end += push_base;
      *out++ = r;
    }
    std::copy(f.pops.begin(), f.pops.end(), all.pops.begin() + static_cast<ptrdiff_t>(pops[k]));
    std::copy(f.pushes.begin(), f.pushes.end(), all.pushes.begin() + static_cast<ptrdiff_t>(pushes[k]));
  });
  return all;
}

}  // namespace

QuietRuns FindQuietRuns(const TokenStore& list, TagId bold, size_t parts) {
  if constexpr (!kFastPaths) return PlainFindQuietRuns();
  const int64_t last = list.LastIndex();
  // On one thread the walk is as quick without them.
  if (parts < 2 || last < 2) return PlainFindQuietRuns();
  std::vector<QuietRuns> found(parts);
  RunParts(parts, [&](size_t k) {
    const int64_t to = k + 1 == parts ? last : StretchStart(last, parts, k + 1);
    QuietRunFinder(list, bold, found[k]).Find(StretchStart(last, parts, k), to);
  });
  return JoinQuietRuns(found);
}

QuietRuns PlainFindQuietRuns() { return {}; }

int64_t FindLastBoldStart(const TokenStore& list, TagId bold, TextView start_text, size_t parts) {
  if constexpr (!kFastPaths) return PlainFindLastBoldStart(list, start_text);
  // Only a start tag of the bold name is read.
  const auto last_in = [&](int64_t from, int64_t to) -> int64_t {
    for (int64_t p = to - 1; p >= from; --p) {
      if (list.Type(p).IsStart(bold) && EqualsLower(list.At(p), start_text)) return p;
    }
    return -1;
  };
  // A page may have no such tag at all, and then the whole list is read:
  // a long one in stretches at once, the last stretch with one first.
  const int64_t size = list.Size();
  if (parts <= 1) return last_in(0, size);
  std::vector<int64_t> found(parts, -1);
  RunParts(parts, [&](size_t k) {
    found[k] = last_in(StretchStart(size, parts, k), k + 1 == parts ? size : StretchStart(size, parts, k + 1));
  });
  for (size_t k = parts; k-- > 0;) {
    if (found[k] >= 0) return found[k];
  }
  return -1;
}

int64_t PlainFindLastBoldStart(const TokenStore& list, TextView start_text) {
  for (int64_t p = list.LastIndex(); p >= 0; --p) {
    if (EqualsLower(list.At(p), start_text)) return p;
  }
  return -1;
}

namespace {

size_t PairWords(const TokenStore& list) {
  return static_cast<size_t>(std::max<int64_t>(list.LastIndex(), 0) + 63) / 64;
}

}  // namespace

std::vector<uint64_t> FindEmptyPairs(const RunState& state, size_t parts) {
  if constexpr (!kFastPaths) return PlainFindEmptyPairs(state);
  const TokenStore& list = state.TokenList;
  const int64_t last = list.LastIndex();
  // Where both tokens are a start tag and an end tag of a listed name their
  // types decide: one name, not the empty one, and an inline name (whether
  // a name is inline is found once, from a tag with it).
  const auto is_pair = [&](int64_t i, TokenType a, TokenType b, std::vector<int8_t>& inline_name) {
    if (b.kind == TokenKind::kEmpty || b.kind == TokenKind::kText || b.kind == TokenKind::kStartTag) return false;
    if (a.kind == TokenKind::kEmpty || a.kind == TokenKind::kText || a.kind == TokenKind::kEndTag) return false;
    if (a.kind == TokenKind::kStartTag && b.kind == TokenKind::kEndTag && a.name != TagId::kOther) {
      if (a.name != b.name || a.name == TagId::kNone) return false;
      int8_t& is_inline = inline_name[static_cast<size_t>(a.name)];
      if (is_inline < 0) is_inline = IsInlineTag(state, list.At(i)) ? 1 : 0;
      return is_inline != 0;
    }
    return EmptyInlinePair(state, list.At(i), list.At(i + 1));
  };
  // Each stretch a whole number of words, so no two threads write the same one.
  const size_t words = PairWords(list);
  std::vector<uint64_t> pairs(words, 0);
  parts = std::clamp<size_t>(parts, 1, std::max<size_t>(words, 1));
  RunPartsRethrowing(parts, [&](size_t k) {
    // By name id: -1 not known yet, else 0 or 1.
    std::vector<int8_t> inline_name(static_cast<size_t>(TagId::kCount), -1);
    const auto from = static_cast<int64_t>(64 * (words / parts * k));
    const int64_t to = k + 1 == parts ? last : static_cast<int64_t>(64 * (words / parts * (k + 1)));
    if (from >= to) return;
    TokenType next = list.Type(from);
    for (int64_t i = from; i < to; ++i) {
      const TokenType type = next;
      next = list.Type(i + 1);
      if (is_pair(i, type, next, inline_name)) pairs[static_cast<size_t>(i) / 64] |= uint64_t{1} << (i % 64);
    }
  });
  return pairs;
}

std::vector<uint64_t> PlainFindEmptyPairs(const RunState& state) {
  const TokenStore& list = state.TokenList;
  std::vector<uint64_t> pairs(PairWords(list), 0);
  for (int64_t i = 0; i < list.LastIndex(); ++i) {
    if (EmptyInlinePair(state, list.At(i), list.At(i + 1)))
      pairs[static_cast<size_t>(i) / 64] |= uint64_t{1} << (i % 64);
  }
  return pairs;
}

// ---- The sweep and the pass

namespace {

// One sweep from left to right: an inline start tag directly followed by its
// end tag goes. Of nested empty elements only the innermost pair meets.
// Whether the tokens at i and i + 1 make such a pair does not depend on the
// pairs taken before (a taken pair's tokens are never looked at again), so
// the pairs are found first and then taken from left to right, each unless
// the one before it was.
void SweepEmptyElements(RunState& state) {
  TokenStore& list = state.TokenList;
  const int64_t last = list.LastIndex();
  const std::vector<uint64_t> pairs = FindEmptyPairs(state, StretchesFor(state, last));
  // The pairs to take are picked from the bits first; then, as the pairs
  // lie far apart in a long list, the slots and texts of the pairs some
  // way ahead are fetched while one is emptied (emptying a token reads its
  // old text, for the byte count).
  std::vector<int32_t> taken;
  for (size_t w = 0; w < pairs.size(); ++w) {
    for (uint64_t bits = pairs[w]; bits != 0; bits &= bits - 1) {
      const auto i = static_cast<int32_t>(64 * w) + std::countr_zero(bits);
      if (taken.empty() || i != taken.back() + 1) taken.push_back(i);
    }
  }
  constexpr size_t kSlotsAhead = 16;
  constexpr size_t kTextsAhead = 8;
  for (size_t n = 0; n < taken.size(); ++n) {
    if (n + kSlotsAhead < taken.size()) list.Prefetch(taken[n + kSlotsAhead] + 1);
    if (n + kTextsAhead < taken.size()) {
      const int64_t ahead = taken[n + kTextsAhead];
      __builtin_prefetch(list.At(ahead).data());
      __builtin_prefetch(list.At(ahead + 1).data());
    }
    list.Set(taken[n], u"");
    list.Set(taken[n] + 1, u"");
  }
  // One progress step a token, handed to the cursor in runs of
  // kProgressRun as the walk hands them (one call for the whole list
  // reports the same values, but made the bench's deep-stack pages some 8%
  // slower).
  for (int64_t from = 0; from < last; from += kProgressRun)
    state.Progress().Steps(from, std::min(last, from + kProgressRun) - 1);
}

}  // namespace

void BoldToHeaders(Run& run) {
  RunState& state = run.State();
  // Bold paragraphs become headings as well when that option is ticked;
  // greyed, it is not available.
  const bool headings = state.Ticked(Option::kBoldHeadings);
  run.Open(StatusKindOf(Option::kBoldCells));
  NameKeys keys;
  WalkBuffers buffers;
  ProgressCursor progress = state.Progress();
  for (const TextView name : {TextView(u"strong"), TextView(u"b")}) {
    progress.Start(state.LastIndex());
    BoldWalk walk(state, keys, buffers, name, headings);
    // Only after the last walk does the sweep come next; and only an
    // inline bold element is one the sweep deletes.
    walk.set_empties_bold_pair(name == u"b" && IsInlineTag(state, u"<b>"));
    walk.Run();
  }
  progress.Start(state.LastIndex());
  SweepEmptyElements(state);
  progress.Hide();
  // The emptied tokens stay; the next pass compacts them away.
  run.Join();
}

}  // namespace zempral
