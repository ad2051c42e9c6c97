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
#include <cstdint>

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
// FastTagIdOf folds the name, at most ten letters or digits, into one
// number that a table made at compile time looks up.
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

namespace type_detail {

// A name of up to ten letters and digits as one number, the key of the
// table of names: six bits a unit, the first unit highest, each unit's code
// from 1 to 36 (so that no two names share a key, whatever their lengths)
// and the same for both cases of a letter. A reader folds each unit in as
// it reads it, and reads the name no second time.
inline constexpr size_t kKeyLetters = 10;
inline constexpr std::array<uint8_t, 128> kNameCodes = [] {
  std::array<uint8_t, 128> codes{};
  for (char16_t c = u'0'; c <= u'9'; ++c) codes[c] = static_cast<uint8_t>(1 + (c - u'0'));
  for (char16_t c = u'a'; c <= u'z'; ++c) {
    codes[c] = static_cast<uint8_t>(11 + (c - u'a'));
    codes[c - 32] = codes[c];
  }
  return codes;
}();
// The code of a unit, 0 for one that is no ASCII letter or digit.
constexpr unsigned NameCode(char16_t c) { return c < 128 ? kNameCodes[c] : 0; }
constexpr uint64_t FoldName(uint64_t key, unsigned code) { return key << 6 | code; }

// The listed names by key, each in an entry of its own (the multiplier of
// the hash is chosen so at compile time), so that a lookup reads one entry.
struct NameTable {
  static constexpr unsigned kBits = 10;
  uint64_t multiplier = 0;
  std::array<uint64_t, 1u << kBits> keys{};  // 0: a free entry
  std::array<TagId, 1u << kBits> ids{};

  constexpr unsigned Home(uint64_t key) const { return static_cast<unsigned>((key * multiplier) >> (64 - kBits)); }
  constexpr TagId Find(uint64_t key) const {
    const unsigned h = Home(key);
    return keys[h] == key ? ids[h] : TagId::kOther;
  }
};
extern const NameTable kNames;

}  // namespace type_detail

// The id of a name of one to ten letters and digits, given by its key.
inline TagId TagIdOfKey(uint64_t key) { return type_detail::kNames.Find(key); }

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

inline TokenType FastClassifyToken(TextView token) {
  return token.empty() || token[0] != u'<' ? ClassifyText(token) : FastClassifyTag(token);
}

}  // namespace zempral
