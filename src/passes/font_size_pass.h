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

// What the rewrites ask of a font tag's text, read from it once (see
// FactsOfFontTag) so that the walks over the list need not read the text
// again: whether it is an end tag, which conversion row it matches, and its
// size numbers. Zero, the facts of an empty entry, says no to everything.
// Left unwritten when made without a value (FontTagFacts{} is zero), so
// that a long list can be sized before it is filled.
struct FontTagFacts {
  uint32_t bits;

  static constexpr uint32_t kEnd = 1;                // an end tag
  static constexpr uint32_t kRowShift = 1;           // two bits: the row + 1, 0 for none
  static constexpr uint32_t kFirstSizeIsEquals = 8;  // its first "size" begins its first "size="
  static constexpr uint32_t kOtherSize = 16;         // a first "size" that does not: read the text
  static constexpr uint32_t kEquals = 32;            // holds "size="
  static constexpr uint32_t kOnlySize = 64;          // exactly "<font size=N>", N as written in decimal
  // Whether only markup (OnlyMarkupBetween) stands between the tag before
  // in the list and this one, when the listing found out.
  static constexpr uint32_t kGapKnown = 128;
  static constexpr uint32_t kGapOnlyMarkup = 256;
  static constexpr uint32_t kNumberShift = 10;  // the number after the first "size="

  bool End() const { return (bits & kEnd) != 0; }
  // The conversion row the whole tag matches, or -1.
  int Row() const { return static_cast<int>((bits >> kRowShift) & 3) - 1; }
  bool Equals() const { return (bits & kEquals) != 0; }
  int EqualsNumber() const { return static_cast<int>(bits >> kNumberShift); }
  bool OnlySize() const { return (bits & kOnlySize) != 0; }
  bool GapKnown() const { return (bits & kGapKnown) != 0; }
  bool GapOnlyMarkup() const { return (bits & kGapOnlyMarkup) != 0; }
  // What the facts say without the gap, which is not the text's.
  uint32_t OfText() const { return bits & ~(kGapKnown | kGapOnlyMarkup); }
};

// One font tag of the document: its text, which the rewrites replace (a
// view of the token, of a constant, or of a copy kept in TokenList's arena,
// valid until TokenList is rebuilt), its index in TokenList, and the facts
// of the text it was listed with (which the fast route reads instead of
// the text, and never once the text is changed).
// Twenty-four bytes (the members in this order leave no padding but at the
// end), as a dense page has millions of font tags. An entry made without a
// value is left unwritten, as its facts are; FontTagEntry{} is empty.
struct FontTagEntry {
  FontTagEntry() = default;
  FontTagEntry(TextView text, int64_t index, FontTagFacts tag_facts = {})
      : token(static_cast<uint32_t>(index)), facts(tag_facts) {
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

  const char16_t* data_;
  uint32_t size_;

 public:
  uint32_t token;
  FontTagFacts facts;
};

// The entries of a list, whose growth writes nothing into the new entries:
// the threads that list the tags fill the room they are given.
using FontTagEntries = std::vector<FontTagEntry, TokenStore::UnwrittenAllocator<FontTagEntry>>;

// The facts of a font tag's text (the gap unknown), each asked of the text
// in turn by PlainFactsOfFontTag; FactsOfFontTag tells the usual exact
// "<font size=N>" at once.
FontTagFacts FactsOfFontTag(TextView tag);
FontTagFacts PlainFactsOfFontTag(TextView tag);

// The font tags of the document in order, start and end tags alike.
// entries[2] is the first tag and entries[LastFontEntry] the last; entries
// 0 and 1 and the two after the last stay empty (token index 0), so the
// scans can look one or two entries beyond either end without tests.
struct FontTagList {
  FontTagEntries entries;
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
