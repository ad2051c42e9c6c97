// Bold paragraphs to headings (option 6, a step of the option 5 walk).
//
// A paragraph inside a bold element becomes a heading: a heading shows its
// text bold and in a size of its own, so the bold tags can go and the size
// tags that only set that size go with them. The level follows the font size
// in effect (size n gives level 7 - n, big counts as 4, small as 2, no size as
// 3). Tags without a partner inside the heading are moved out of it, end tags
// to the front and other tags to the back, and the bold tags are moved off the
// heading, so that the bold element no longer wraps it; an element left empty
// goes in the final sweep of the pass.
//
// Never touched: paragraphs around the bold element rather than inside it,
// paragraphs with no end of their own inside it, and paragraphs whose size is
// outside 1 to 6 or set twice inside them.
#include <algorithm>
#include <cassert>
#include <iterator>
#include <vector>

#include "passes/bold_to_headers.h"
#include "tokens/fast_paths.h"
#include "tokens/token_ops.h"

namespace zempral {

namespace {

// The tags the level scan reads, as views, so that their lengths are not
// counted again at each comparison.
constexpr TextView kSmall = u"<small>";
constexpr TextView kBig = u"<big>";
constexpr TextView kSmallEnd = u"</small>";
constexpr TextView kBigEnd = u"</big>";
constexpr TextView kFontEnd = u"</font>";
constexpr TextView kFontStart = u"<font";
constexpr TextView kSizeIs = u"size=";
// And those the paragraph step reads.
constexpr TextView kEndMark = u"</";
constexpr TextView kSize = u"size";
constexpr TextView kSpaceSize = u" size";
constexpr TextView kSameSizeStart = u"<font size=";

}  // namespace

bool ScanLevelTag(SizeScan& scan, bool& inner, TextView tag, int relation) {
  int64_t v = 0;
  if (tag == kSmall) v = 2;
  if (tag == kBig) v = 4;
  if (v == 0 && Contains(tag, kFontStart)) {
    ++scan.font_depth;
    const size_t p = tag.find(kSizeIs);
    if (p != kNpos) {
      // The whole number: "+7" is normalised to 10, which must not read as
      // size 1 and make the largest text the smallest heading.
      v = 0;
      for (size_t d = p + 5; d < tag.size() && d < p + 11 && tag[d] >= u'0' && tag[d] <= u'9'; ++d) {
        v = v * 10 + (tag[d] - u'0');
      }
      scan.sized_depth = scan.font_depth;
    }
  }
  if (v != 0) {
    if (inner) {
      scan.size = 0;
      return false;
    }
    if (relation > 0) inner = true;
    scan.size = v;
  }
  if (relation < 0 && (tag == kSmallEnd || tag == kBigEnd)) scan.size = 3;
  if (tag == kFontEnd) {
    if (relation < 0 && scan.font_depth == scan.sized_depth) scan.size = 3;
    --scan.font_depth;
  }
  return true;
}

namespace {

// Character n of a text, or none.
int CharAt(TextView text, size_t n) { return n < text.size() ? text[n] : -1; }

class ParagraphStep {
 public:
  explicit ParagraphStep(BoldWalk& walk) : walk_(walk), list_(walk.list()) {}

  void Run() {
    Rescan();
    bold_start_ = walk_.Handle(walk_.bold_slot());
    bold_end_ = walk_.Handle(walk_.Top());
    // Every move of the step stays within the bold element: the tags moved
    // out of a heading stay inside it, and the bold tags move only inwards.
    walk_.BeginMoves(walk_.Position(bold_start_), walk_.Position(bold_end_));
    Search();
    EmptyBoldPair();
    walk_.set_index(walk_.Position(bold_end_));
    walk_.EndMoves(walk_.bold_slot());
  }

 private:
  // When the headings have taken the bold element's whole content, its
  // start and end tags are left side by side: an empty inline element, which
  // the pass's final sweep would delete. The last walk deletes it here
  // instead, while its tokens are still in the cache. Nothing the rest of the
  // walk does meets the two tokens again (the moves of later bold elements
  // stay behind their own start tags), and the sweep would have taken the
  // pair whatever lies around it (neither token can also belong to another
  // pair), so the outcome is the same.
  void EmptyBoldPair() {
    if constexpr (!kFastPaths) return;
    if (!walk_.empties_bold_pair()) return;
    const int64_t start = walk_.Position(bold_start_);
    const int64_t end = walk_.Position(bold_end_);
    if (start + 1 != end || !list_.Type(start).IsStart(walk_.bold_tag()) || !list_.Type(end).IsEnd(walk_.bold_tag()))
      return;
    walk_.SetToken(start, u"");
    walk_.SetToken(end, u"");
  }

  // Pushes every tag inside the bold element, in document order, and stops
  // at the first tag with the bold name, which goes on top. Tags without a
  // name, breaks, rules and scripts are passed over. The names are told by
  // the tokens' types, so that no text between the tags is read.
  void Rescan() {
    const int64_t last = list_.LastIndex();
    int64_t i = std::min(walk_.Index(walk_.bold_slot()) + 1, last);
    walk_.Truncate(walk_.bold_slot());
    for (; i < last; ++i) {
      const TokenType type = list_.Type(i);
      if (type.kind == TokenKind::kEmpty || type.kind == TokenKind::kText) continue;
      if (type.name == TagId::kNone || type.name == TagId::kBr || type.name == TagId::kHr ||
          type.name == TagId::kScript) {
        continue;
      }
      if (type.name == walk_.bold_tag()) break;
      walk_.Push(i, type);
    }
    walk_.Push(i, list_.Type(i));
  }

  // Pairs each paragraph start with the nearest paragraph end after it,
  // last paragraph first.
  void Search() {
    bool seen = false;
    int64_t p_end = 0;
    for (int64_t k = walk_.Top() - 1; k > walk_.bold_slot(); --k) {
      // Only paragraph tags count: told by the entry's key, so that the
      // others are never lower-cased.
      if (!BoldWalk::KeyIs(walk_.EntryKey(k), TagId::kP)) continue;
      const TextView text = walk_.EntryText(k);
      if (StartsWith(text, kEndMark)) {
        seen = true;
        p_end = k;
      } else if (seen) {
        seen = false;
        Examine(k, p_end);
      }
    }
  }

  void Examine(int64_t k, int64_t p_end) {
    const int64_t size = Level(k, p_end);
    if (size < 1 || size > 6) return;
    Convert(k, p_end, static_cast<char16_t>(u'0' + (7 - size)));
    PairInside(k, p_end, size);
    MoveUnpairedOut(k, p_end);
    MoveBoldTags(k);
  }

  // The font size in effect for the paragraph: the tags before it as the
  // walk left them, then the paragraph's own tags.
  int64_t Level(int64_t k, int64_t p_end) {
    SizeScan scan = walk_.PrefixScan(k - 1);
    bool inner = false;
    for (int64_t j = k; j < p_end; ++j) {
      if (!ScanLevelTag(scan, inner, walk_.EntryText(j), j == k ? 0 : 1)) break;
    }
    return scan.size;
  }

  void Convert(int64_t k, int64_t p_end, char16_t digit) {
    const TextView p_start = list_.At(walk_.Index(k));
    // Built in a buffer kept from one heading to the next (the list copies
    // the text it is given).
    thread_local Text start;
    start.assign(u"<h");
    start += digit;
    if (p_start.size() > 2) start.append(p_start.substr(2));
    const char16_t end[] = {u'<', u'/', u'h', digit, u'>'};
    head_start_ = walk_.Handle(k);
    head_end_ = walk_.Handle(p_end);
    const int64_t start_index = walk_.Position(head_start_);
    const int64_t end_index = walk_.Position(head_end_);
    walk_.SetToken(start_index, start);
    walk_.SetToken(end_index, TextView(end, std::size(end)));
    // The list's copies stay valid for the whole pass.
    walk_.SetEntryText(p_end, end_index);
    walk_.SetEntryText(k, start_index);
  }

  // Folds pairs from the inside out. Two neighbouring entries pair when the
  // third character of the second equals the second character of the first
  // (for an end tag after a start tag: the first letters of their names).
  // Font tags that only repeat the heading's size, and big and small pairs,
  // are deleted; a font tag with more attributes only loses its size.
  void PairInside(int64_t k, int64_t& p_end, int64_t size) {
    // "<font size=N>" with N the heading's size (1 to 6, one digit).
    const auto is_same_size = [size](TextView tag) {
      return tag.size() == 13 && StartsWith(tag, kSameSizeStart) && tag[11] == u'0' + size && tag[12] == u'>';
    };
    int64_t j = p_end - 1;
    while (p_end - 1 > k + 1) {
      // Reads past the top (possible only after odd pairings) match nothing.
      const int right = walk_.Has(j) ? CharAt(walk_.EntryText(j), 2) : -1;
      const int left = walk_.Has(j - 1) ? CharAt(walk_.EntryText(j - 1), 1) : -2;
      if (right == left) {
        const TextView first = walk_.EntryText(j - 1);
        if (Contains(first, kSize)) {
          const size_t space = first.find(kSpaceSize);
          if (is_same_size(first)) {
            EmptyPair(j);
          } else if (space != kNpos) {
            CutFromToken(walk_.Index(j - 1), space, 7);
          }
        }
        if (first == kSmall || first == kBig) EmptyPair(j);
        walk_.EraseEntryPair(j - 1);
        p_end -= 2;
      }
      --j;
      if (j < k + 1) break;
    }
  }

  void EmptyPair(int64_t j) {
    walk_.SetToken(walk_.Index(j - 1), u"");
    walk_.SetToken(walk_.Index(j), u"");
  }

  void CutFromToken(int64_t index, size_t pos, size_t count) {
    Text token(list_.At(index));
    if (pos >= token.size()) return;
    token.erase(pos, count);
    walk_.SetToken(index, token);
  }

  // The tags left between the heading's entries have no partner inside it.
  // End tags go in front of the heading in document order, each carried back
  // past the blanks there; the others go behind it, placed last first and
  // carried forward, so that they keep document order too. Made one by one,
  // each move costs its distance, which a heading holding many images makes
  // quadratic; their outcome is known, so the span is rearranged at once:
  // the end tags, the blanks before the heading, the heading less the tags,
  // the blanks after it, the other tags.
  void MoveUnpairedOut(int64_t k, int64_t p_end) {
    ends_.clear();
    others_.clear();
    for (int64_t e = k + 1; e < p_end && walk_.Has(e); ++e) {
      (Contains(walk_.EntryText(e), kEndMark) ? ends_ : others_).push_back(walk_.Handle(e));
    }
    if (ends_.empty() && others_.empty()) return;
    const int64_t start = walk_.Position(head_start_);
    const int64_t end = walk_.Position(head_end_);
    moved_.assign(static_cast<size_t>(end - start + 1), false);
    for (const auto* tags : {&ends_, &others_}) {
      for (const int64_t tag : *tags) {
        const int64_t p = walk_.Position(tag);
        // The rescan pushed these entries from between the heading's tags,
        // and the moves made for later paragraphs stay behind this one.
        assert(p > start && p < end);
        moved_[static_cast<size_t>(p - start)] = true;
      }
    }
    int64_t first = start;
    while (IsBlankAt(first - 1)) --first;
    int64_t last = end;
    while (IsBlankAt(last + 1)) ++last;
    order_.assign(ends_.begin(), ends_.end());
    for (int64_t p = first; p <= last; ++p) {
      if (p > start && p < end && moved_[static_cast<size_t>(p - start)]) continue;
      order_.push_back(walk_.HandleAt(p));
    }
    order_.insert(order_.end(), others_.begin(), others_.end());
    walk_.ArrangeTokens(first, order_);
  }

  // Takes the bold element off the heading: its end goes in front of the
  // heading when it stands right behind it, else its start goes behind the
  // heading when it stands right in front of it.
  void MoveBoldTags(int64_t k) {
    CarryPastBlanks(bold_end_, -1);
    CarryPastBlanks(bold_start_, +1);
    if (walk_.Position(bold_end_) == walk_.Position(head_end_) + 1) {
      PlaceBefore(bold_end_, head_start_);
      walk_.Truncate(std::min(k, walk_.Top()));
    } else if (walk_.Position(bold_start_) == walk_.Position(head_start_) - 1) {
      PlaceAfter(bold_start_, head_end_);
    }
  }

  // Moves a token to stand directly before the target token.
  void PlaceBefore(int64_t token, int64_t target) {
    const int64_t from = walk_.Position(token);
    const int64_t at = walk_.Position(target);
    if (from == at || from == at - 1) return;
    walk_.MoveTokenTo(from, from > at ? at : at - 1);
  }

  // Moves a token to stand directly after the target token.
  void PlaceAfter(int64_t token, int64_t target) {
    const int64_t from = walk_.Position(token);
    const int64_t at = walk_.Position(target);
    if (from == at || from == at + 1) return;
    walk_.MoveTokenTo(from, from < at ? at : at + 1);
  }

  void CarryPastBlanks(int64_t token, int direction) {
    int64_t p = walk_.Position(token);
    while (IsBlankAt(p + direction)) {
      walk_.SwapTokens(p, p + direction);
      p += direction;
    }
  }

  // Whether token p is in the list and blank (the empty token included).
  bool IsBlankAt(int64_t p) const { return list_.InRange(p) && list_.Type(p).IsBlank(); }

  BoldWalk& walk_;
  TokenStore& list_;
  int64_t bold_start_ = 0;  // token handles
  int64_t bold_end_ = 0;
  int64_t head_start_ = 0;
  int64_t head_end_ = 0;
  std::vector<int64_t> ends_;
  std::vector<int64_t> others_;
  std::vector<bool> moved_;     // by position from the heading start
  std::vector<int64_t> order_;  // handles of the rearranged span
};

}  // namespace

void BoldParagraphsToHeadings(BoldWalk& walk) { ParagraphStep(walk).Run(); }

}  // namespace zempral
