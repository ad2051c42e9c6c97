// Bold cells to header cells (option 5).
//
// A data cell whose content ends in a b or strong element becomes a header
// cell and loses the bold tags: a header cell already shows its text bold,
// so the page looks the same. The new cell tag is given align="left" unless
// it has an alignment, because a header cell centres by default; a centring
// alignment is dropped for the same reason. A cell is converted only when the
// rewritten tag is no longer than the tags it replaces. With the headings
// flag, each bold element that did not become a header cell goes to the
// paragraph step. Finally empty inline elements are deleted; they show
// nothing.
//
// Never touched: cells whose bold element is not the innermost open element
// or is not followed at once by "</td>", bold tags with attributes, and any
// tag that is not an inline start tag directly followed by its end tag in the
// final sweep.
#include "passes/bold_to_headers.h"
#include "passes/pass_frame.h"

#include <algorithm>

#include "app/codec.h"
#include "tokens/token_ops.h"
#include "tokens/tokenizer.h"

namespace zempral {

// ---- TagStack

TagEntry& TagStack::operator[](int64_t e) {
  const size_t n = static_cast<size_t>(e);
  if (n < low_.size()) return low_[n];
  return high_[high_.size() - 1 - (n - low_.size())];
}

const TagEntry& TagStack::operator[](int64_t e) const {
  const size_t n = static_cast<size_t>(e);
  if (n < low_.size()) return low_[n];
  return high_[high_.size() - 1 - (n - low_.size())];
}

void TagStack::GapTo(size_t count) {
  while (low_.size() > count) {
    high_.push_back(std::move(low_.back()));
    low_.pop_back();
  }
  while (low_.size() < count && !high_.empty()) {
    low_.push_back(std::move(high_.back()));
    high_.pop_back();
  }
}

void TagStack::Push(TagEntry entry) {
  GapTo(low_.size() + high_.size());
  low_.push_back(std::move(entry));
}

void TagStack::Truncate(int64_t top) {
  if (top >= Top()) return;
  GapTo(static_cast<size_t>(top + 1));
  high_.clear();
}

void TagStack::ErasePair(int64_t e) {
  GapTo(static_cast<size_t>(e + 2));
  low_.pop_back();
  low_.pop_back();
}

// ---- BoldWalk

BoldWalk::BoldWalk(RunState& state, TextView bold_name, bool headings)
    : state_(state),
      list_(state.TokenList),
      name_(bold_name),
      start_text_(u"<" + name_ + u">"),
      end_text_(u"</" + name_ + u">"),
      headings_(headings) {
  const size_t size = static_cast<size_t>(list_.Size());
  position_.resize(size);
  handle_at_.resize(size);
  for (size_t p = 0; p < size; ++p) position_[p] = handle_at_[p] = static_cast<int32_t>(p);
}

void BoldWalk::Run() {
  // LastIndex does not change during the walk; the last token is only ever a
  // neighbour.
  const int64_t last = list_.LastIndex();
  while (i_ < last) {
    Step();
    ProgressStep(state_, i_);
    ++i_;
  }
}

void BoldWalk::Step() {
  const TextView token = list_.At(i_);
  if (StartsWith(token, u"</")) {
    Text name;
    if (bold_slot_ != 0 && EqualsLower(token, end_text_)) {
      if (!ConvertCell() && headings_) BoldParagraphsToHeadings(*this);
      bold_slot_ = 0;
      // The step leaves i at a tag with the bold name.
      name = name_;
    } else {
      name = TagName(token);
    }
    Pop(name);
  } else if (StartsWith(token, u"<")) {
    const bool bold_start = EqualsLower(token, start_text_);
    Push(ToLower(token), i_);
    if (bold_start) bold_slot_ = Top();
  }
}

bool BoldWalk::ConvertCell() {
  const int64_t cell = bold_slot_ - 1;
  if (!Contains(stack_[cell].text, u"<td")) return false;
  if (list_.At(i_ + 1) != u"</td>") return false;
  if (!CellTagToHeader(state_, Index(cell), i_)) return false;
  list_.Set(Index(bold_slot_), u"");
  list_.Set(i_, u"");
  list_.Set(i_ + 1, u"</th>");
  return true;
}

void BoldWalk::Pop(const Text& name) {
  const int64_t k = FindByName(name);
  if (k < 1) return;
  if (k > bold_slot_) {
    Truncate(k - 1);
    return;
  }
  // The end tag closed an element around the open bold element: the bold
  // start tag stays open, in the place of the closed element.
  TagEntry bold = stack_[bold_slot_];
  Truncate(k - 1);
  PushEntry(std::move(bold.text), bold.token);
  bold_slot_ = k;
}

void BoldWalk::Push(Text lower_text, int64_t index) {
  PushEntry(std::move(lower_text), handle_at_[static_cast<size_t>(index)]);
}

void BoldWalk::PushEntry(Text lower_text, int64_t handle) {
  TagEntry entry;
  entry.text = std::move(lower_text);
  entry.token = handle;
  stack_.Push(std::move(entry));
  const int64_t e = Top();
  Register(e);
  if (e >= 1 && prefix_valid_ == e - 1) PrefixScan(e);
}

void BoldWalk::Truncate(int64_t top) {
  stack_.Truncate(top);
  prefix_valid_ = std::min(prefix_valid_, std::max<int64_t>(top, 0));
}

void BoldWalk::SetEntryText(int64_t e, Text lower_text) {
  stack_[e].text = std::move(lower_text);
  prefix_valid_ = std::min(prefix_valid_, e - 1);
}

void BoldWalk::EraseEntryPair(int64_t e) {
  stack_.ErasePair(e);
  prefix_valid_ = std::min(prefix_valid_, e - 1);
}

SizeScan BoldWalk::PrefixScan(int64_t e) {
  while (prefix_valid_ < e) {
    const int64_t n = prefix_valid_ + 1;
    SizeScan scan = n == 1 ? SizeScan{} : stack_[n - 1].prefix;
    bool inner = false;  // never set before the paragraph
    ScanLevelTag(scan, inner, stack_[n].text, -1);
    stack_[n].prefix = scan;
    prefix_valid_ = n;
  }
  return e <= 0 ? SizeScan{} : stack_[e].prefix;
}

void BoldWalk::Register(int64_t e) {
  TagEntry& entry = stack_[e];
  entry.serial = ++serial_;
  by_name_[TagName(entry.text)].emplace_back(e, entry.serial);
}

void BoldWalk::RegisterAbove(int64_t e) {
  for (int64_t n = e + 1; n <= Top(); ++n) Register(n);
}

int64_t BoldWalk::FindByName(const Text& name) {
  const auto it = by_name_.find(name);
  if (it == by_name_.end()) return -1;
  auto& records = it->second;
  // Live records of one name lie in increasing entry order, so the last live
  // one is the entry nearest the top.
  while (!records.empty()) {
    const auto [e, serial] = records.back();
    if (e <= Top() && stack_[e].serial == serial) return e >= 1 ? e : -1;
    records.pop_back();
  }
  return -1;
}

void BoldWalk::MoveTokenTo(int64_t from, int64_t dest) {
  if (from == dest) return;
  list_.Move(from, dest);
  const auto first = handle_at_.begin();
  const int64_t lo = std::min(from, dest);
  const int64_t hi = std::max(from, dest);
  if (from < dest) {
    std::rotate(first + from, first + from + 1, first + dest + 1);
  } else {
    std::rotate(first + dest, first + from, first + from + 1);
  }
  for (int64_t p = lo; p <= hi; ++p) {
    position_[static_cast<size_t>(handle_at_[static_cast<size_t>(p)])] = static_cast<int32_t>(p);
  }
}

void BoldWalk::SwapTokens(int64_t a, int64_t b) {
  list_.Swap(a, b);
  std::swap(handle_at_[static_cast<size_t>(a)], handle_at_[static_cast<size_t>(b)]);
  position_[static_cast<size_t>(handle_at_[static_cast<size_t>(a)])] = static_cast<int32_t>(a);
  position_[static_cast<size_t>(handle_at_[static_cast<size_t>(b)])] = static_cast<int32_t>(b);
}

void BoldWalk::ArrangeTokens(int64_t first, const std::vector<int64_t>& handles) {
  std::vector<TextView> views;
  views.reserve(handles.size());
  for (const int64_t h : handles) views.push_back(list_.At(Position(h)));
  for (size_t n = 0; n < handles.size(); ++n) {
    const int64_t p = first + static_cast<int64_t>(n);
    const TextView now = list_.At(p);
    // Views of one token share their characters; only moved tokens are written.
    if (now.size() != views[n].size() || (!now.empty() && now.data() != views[n].data())) list_.Set(p, views[n]);
    handle_at_[static_cast<size_t>(p)] = static_cast<int32_t>(handles[n]);
    position_[static_cast<size_t>(handles[n])] = static_cast<int32_t>(p);
  }
}

// ---- The cell rewrite and the pass

bool CellTagToHeader(RunState& state, int64_t cell_index, int64_t bold_end_index) {
  TokenStore& list = state.TokenList;
  if (!list.InRange(cell_index) || !list.InRange(bold_end_index)) return false;
  const TextView cell = list.At(cell_index);
  // The cell tag plus both bold tags: the end tag is one longer than the start.
  const int64_t limit = static_cast<int64_t>(cell.size() + 2 * list.At(bold_end_index).size()) - 1;
  Text t = u"<th";
  if (cell.size() > 3) t.append(cell.substr(3));
  ReplaceAll(t, u" valign=\"middle\"", u"");
  // A header cell centres its content; keep the data cell's left alignment.
  if (!ContainsIgnoreCase(t, u" align")) {
    t.pop_back();
    t += u" align=\"left\">";
  }
  ReplaceAll(t, u" align=\"center\"", u"");
  if (static_cast<int64_t>(t.size()) > limit) return false;
  list.Set(cell_index, t);
  return true;
}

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

// One sweep from left to right: an inline start tag directly followed by its
// end tag goes. Of nested empty elements only the innermost pair meets.
void SweepEmptyElements(RunState& state) {
  TokenStore& list = state.TokenList;
  const int64_t last = list.LastIndex();
  for (int64_t i = 0; i < last; ++i) {
    const TextView a = list.At(i);
    const TextView b = list.At(i + 1);
    if (StartsWith(b, u"</") && !StartsWith(a, u"</") && SameTagName(a, b) && IsInlineTag(state, a)) {
      list.Set(i, u"");
      list.Set(i + 1, u"");
    }
    ProgressStep(state, i);
  }
}

}  // namespace

void BoldToHeaders(RunState& state, Text& document, bool headings) {
  OpenCompactedPass(state, document, 5);
  for (const TextView name : {TextView(u"strong"), TextView(u"b")}) {
    ProgressStart(state, state.LastIndex());
    BoldWalk walk(state, name, headings);
    walk.Run();
  }
  ProgressStart(state, state.LastIndex());
  SweepEmptyElements(state);
  ProgressHide(state);
  // The emptied tokens stay; the next pass compacts them away.
  JoinTokens(state, document);
}

}  // namespace zempral
