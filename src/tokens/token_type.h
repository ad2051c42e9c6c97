// What a token is: its kind, the name of its tag from one table of the
// names the rewrites ask about, and a few flags, all worked out from its
// text by one rule. Every walk asks these questions instead of reading the
// token's text for them.
//
// The tag name rule is TagName's: after "<" (after "</" when "</" occurs
// anywhere in the token) up to the first space or CR LF, whichever comes
// first, else up to the token's last character; letters compared ignoring
// ASCII case. So "the tag name is X" means here what TagName(token) == X
// means.
#pragma once

#include <array>
#include <bit>
#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "tokens/fast_paths.h"
#include "tokens/text.h"

namespace zempral {

enum class TokenKind : uint8_t {
  kEmpty,     // no text
  kText,      // text that does not start with "<"
  kStartTag,  // "<" not followed by "/", and no raw block
  kEndTag,    // "</", and no raw block
  kRawBlock,  // a tag that holds "<" + a raw-content name (script,
              // textarea, xml) anywhere, its first "<" included: the
              // tokenizer has taken the block's content and end tag into it
};

// The names, from tag_names.inc. kNone is the name of a token that has
// none (text, or a tag whose name is empty); kOther that of any name not
// listed.
enum class TagId : uint8_t {
  kNone,
  kOther,
#define X(id, spelling) id,
#include "tokens/tag_names.inc"
#undef X
  kCount
};

// The lower-case spelling of each listed name, by id (empty for kNone and
// kOther).
inline constexpr std::array<TextView, static_cast<size_t>(TagId::kCount)> kTagSpellings = {
    TextView(),
    TextView(),
#define X(id, spelling) TextView(u"" spelling),
#include "tokens/tag_names.inc"
#undef X
};

// Flags of a token.
enum TokenFlag : uint8_t {
  kLineBreakFlag = 1,  // the text is exactly CR LF
  kBlankFlag = 2,      // spaces, tabs, CRs and LFs only, or nothing (IsBlank)
};

struct alignas(4) TokenType {
  TokenKind kind = TokenKind::kEmpty;
  TagId name = TagId::kNone;
  uint8_t flags = 0;

  bool IsTag() const { return kind == TokenKind::kStartTag || kind == TokenKind::kEndTag; }
  bool IsStart(TagId id) const { return kind == TokenKind::kStartTag && name == id; }
  bool IsEnd(TagId id) const { return kind == TokenKind::kEndTag && name == id; }
  bool IsLineBreak() const { return (flags & kLineBreakFlag) != 0; }
  bool IsBlank() const { return (flags & kBlankFlag) != 0; }
  friend bool operator==(const TokenType&, const TokenType&) = default;
};

// The id of a tag name (any case); kNone for an empty name, kOther for one
// not listed.
TagId TagIdOf(TextView name);
// The type of a token with this text: the plain rule, read straight from
// the words above.
TokenType ClassifyToken(TextView token);

// The same answers, quickly: the token store classifies every token it
// makes with these. TagIdOf and ClassifyToken are their plain twins, which
// they take when the fast paths are off.
//
// FastTagIdOf packs the name, at most ten letters or digits, into a number
// that a small hash table looks up.
TagId FastTagIdOf(TextView name);
// ClassifyToken in one reading of the token's "<"s (for the raw-content
// names and "</") and of its first characters (for the name).
inline TokenType FastClassifyToken(TextView token);
// The same for a token that starts with "<".
TokenType FastClassifyTag(TextView tag);
// For a reader that has already told what a token is: a text (not
// starting with "<"; may be empty), and a tag of a known kind whose name
// starts after "</" when `end_name` ("</" occurs somewhere in it).
inline TokenType ClassifyText(TextView text);
TokenType ClassifyTag(TextView tag, TokenKind kind, bool end_name);
// ClassifyTag for a tag whose text is followed in memory by more that may
// be read (`readable` units from its start, the tag's included): the name
// is read eight units at once even in a short tag, such as "<b>", and
// looked up in one entry of a table. The tokenizer, which holds the whole
// page, classifies its tags so.
inline TokenType ClassifyTagReadingAhead(TextView tag, TokenKind kind, bool end_name, size_t readable);

inline TokenType ClassifyText(TextView text) {
  if constexpr (!kFastPaths) return ClassifyToken(text);
  if (text.empty()) return {TokenKind::kEmpty, TagId::kNone, kBlankFlag};
  if (text.size() == 2 && text[0] == u'\r' && text[1] == u'\n') {
    return {TokenKind::kText, TagId::kNone, kLineBreakFlag | kBlankFlag};
  }
  // Most texts are told from blank ones by their first character.
  const char16_t c = text[0];
  const bool blank = (c == u' ' || c == u'\t' || c == u'\r' || c == u'\n') && FindNotBlank(text, 1) == kNpos;
  return {TokenKind::kText, TagId::kNone, blank ? uint8_t{kBlankFlag} : uint8_t{0}};
}

namespace type_detail {

// The listed names of up to seven units, which a reading of eight units
// finds, in a table that holds no two in one entry, so that a name is
// looked up with no probing. A key is the name's units, lower case, four to
// a 64-bit word (the first in the low bits).
inline constexpr size_t kBlockLetters = 7;
struct ShortNameTable {
  static constexpr unsigned kBits = 9;
  uint64_t multiplier = 0;
  std::array<std::array<uint64_t, 2>, 1u << kBits> keys{};
  std::array<TagId, 1u << kBits> ids{};  // kNone: a free entry

  constexpr unsigned Home(uint64_t w0, uint64_t w1) const {
    return static_cast<unsigned>(((w0 ^ w1 * 0xFF51AFD7ED558CCDull) * multiplier) >> (64 - kBits));
  }
  constexpr TagId Find(uint64_t w0, uint64_t w1) const {
    const unsigned h = Home(w0, w1);
    return keys[h][0] == w0 && keys[h][1] == w1 ? ids[h] : TagId::kOther;
  }
};
extern const ShortNameTable kShortNames;

#if defined(__SSE2__)
// The name from `start`, read as eight units at once from there: those
// units must be readable, though they may run past the token (what lies
// past its last character is not looked at). `found` is false when every
// unit of the eight before the token's last character is a letter or
// digit, so that the name may go on.
inline TagId NameIdFromBlock(TextView token, size_t start, bool& found) {
  const __m128i units = _mm_loadu_si128(reinterpret_cast<const __m128i*>(token.data() + start));
  const __m128i lower = _mm_or_si128(units, _mm_set1_epi16(0x20));
  const __m128i letter =
      _mm_and_si128(_mm_cmpgt_epi16(lower, _mm_set1_epi16(u'a' - 1)), _mm_cmplt_epi16(lower, _mm_set1_epi16(u'z' + 1)));
  const __m128i digit =
      _mm_and_si128(_mm_cmpgt_epi16(units, _mm_set1_epi16(u'0' - 1)), _mm_cmplt_epi16(units, _mm_set1_epi16(u'9' + 1)));
  unsigned other = ~static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(letter, digit))) & 0xFFFFu;
  // The token's last character ends the name, whatever it is, and so does
  // the end of the token.
  const size_t n = token.size();
  const size_t last = n - 1 - start;  // the last character, counted from `start`
  if (last < 8) other |= 0xFFFFu << (2 * last) & 0xFFFFu;
  found = other != 0;
  if (!found) return TagId::kNone;
  // The first unit that is no letter or digit ends the name, or the name
  // holds it.
  const size_t m = static_cast<size_t>(std::countr_zero(other)) / 2;
  const size_t end = start + m;
  if (end != n - 1 && token[end] != u' ' && !(token[end] == u'\r' && token[end + 1] == u'\n')) return TagId::kOther;
  if (m == 0) return TagId::kNone;
  const auto w0 = static_cast<uint64_t>(_mm_cvtsi128_si64(lower));
  const auto w1 = static_cast<uint64_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(lower, lower)));
  return kShortNames.Find(m >= 4 ? w0 : w0 & ((uint64_t{1} << (16 * m)) - 1),
                          m <= 4 ? 0 : w1 & ((uint64_t{1} << (16 * (m - 4))) - 1));
}
#endif

}  // namespace type_detail

inline TokenType ClassifyTagReadingAhead(TextView tag, TokenKind kind, bool end_name, size_t readable) {
  if constexpr (!kFastPaths) return ClassifyTag(tag, kind, end_name);
#if defined(__SSE2__)
  const size_t start = end_name ? 2 : 1;
  const size_t n = tag.size();
  // A name too short to read, or cut off by "</" and a space or CR LF at
  // the second character, is none.
  if (start + 8 <= readable && start + 1 < n &&
      !(start == 2 && (tag[1] == u' ' || (tag[1] == u'\r' && tag[2] == u'\n')))) {
    bool found = false;
    const TagId id = type_detail::NameIdFromBlock(tag, start, found);
    if (found) return {kind, id, 0};
  }
#endif
  return ClassifyTag(tag, kind, end_name);
}

inline TokenType FastClassifyToken(TextView token) {
  return token.empty() || token[0] != u'<' ? ClassifyText(token) : FastClassifyTag(token);
}

}  // namespace zempral
