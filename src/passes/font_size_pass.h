// Font size rewrites (options 1 and 2): runs of equal-size font elements
// share one outer font element, and sizes 4, 3 and 2 become big, plain text
// and small.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <vector>

#include "engine/string_resources.h"
#include "tokens/fast_paths.h"
#include "tokens/run.h"
#include "tokens/run_state.h"
#include "tokens/text.h"

namespace zempral {

// One font tag of the document: its text, which the rewrites replace (a
// view of the token, of a constant, or of a copy kept in TokenList's arena,
// valid until TokenList is rebuilt), and its index in TokenList.
// Sixteen bytes (the members in this order leave no padding), as a dense
// page has millions of font tags.
struct FontTagEntry {
  FontTagEntry() = default;
  FontTagEntry(TextView text, int64_t index) : token(static_cast<uint32_t>(index)) {
    if (index < 0 || index > static_cast<int64_t>(UINT32_MAX)) ThrowPageTooLarge();
    Place(text);
  }
  TextView Text() const { return TextView(data_, size_ & ~kChanged); }
  // A new text for the tag; the entry is then marked changed.
  void SetText(TextView text) {
    Place(text);
    size_ |= kChanged;
  }
  // Whether SetText gave the entry a text since it was made: an entry not
  // changed still holds the very view of the token it was taken from.
  bool Changed() const { return (size_ & kChanged) != 0; }

 private:
  // The top bit of size_: no tag is that long, as no page is.
  static constexpr uint32_t kChanged = 0x80000000u;
  void Place(TextView text) {
    if (text.size() >= kChanged) ThrowPageTooLarge();
    data_ = text.data();
    size_ = static_cast<uint32_t>(text.size());
  }

  const char16_t* data_ = nullptr;
  uint32_t size_ = 0;

 public:
  uint32_t token = 0;
};

// The font tags of the document in order, start and end tags alike.
// entries[2] is the first tag and entries[LastFontEntry] the last; entries
// 0 and 1 and the two after the last stay empty (token index 0), so the
// scans can look one or two entries beyond either end without tests.
struct FontTagList {
  std::vector<FontTagEntry> entries;
  int64_t LastFontEntry = 1;

  // Asks the processor to fetch the text of the entry `kAhead` places after
  // k, so that a walk over the list does not wait on each tag's text in
  // turn: the texts lie apart in a page far larger than the caches. Without
  // the fast paths it asks nothing.
  static constexpr int64_t kAhead = 16;
  void PrefetchAhead(int64_t k) const {
    if (kFastPaths && k + kAhead < static_cast<int64_t>(entries.size()))
      __builtin_prefetch(entries[static_cast<size_t>(k + kAhead)].Text().data());
  }
};

// Lists the font tags of TokenList. An end tag with no open font element is
// emptied in TokenList and not listed. Returns false, after telling the user
// how many start tags stay open, when the font elements do not balance; the
// list is then left empty.
bool BuildFontTagList(RunState& state, FontTagList& list);
// Whether every token of TokenList, and its prefix, stands alone
// (StandAloneTokens), the list read in stretches at once: then the
// bracketed tags can be split apart instead of tokenized again.
bool AllTokensStandAlone(const RunState& state);
// The same with every token read and checked in full.
bool PlainAllTokensStandAlone(const RunState& state);

// Outer bracketing of equal-size runs (option 1) and font sizes 4, 3, 2 to
// big, nothing, small (option 2), the rules at the top of font_size_pass.cpp.
// Both run in one call, the bracketing first. On unbalanced font nesting the
// document is left as it stood when the nesting was checked.
void FontSizePass(Run& run);
// The same rewrite's document by the plain route, which takes none of the
// speed tricks: the font tags are listed one token after another, the
// bracketed document is joined and tokenized again before the conversion,
// the conversion makes one sweep per size, and every entry is compared with
// its token when the list is stored. The tokens it leaves may be cut apart
// where FontSizePass leaves the tags cut from one bracketed entry in one
// token.
void FontSizePassRetokenizing(Run& run);

}  // namespace zempral
