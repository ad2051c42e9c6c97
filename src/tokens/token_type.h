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
// is read eight units at once even in a short tag, such as "<b>". The
// tokenizer, which holds the whole page, classifies its tags so.
TokenType ClassifyTagReadingAhead(TextView tag, TokenKind kind, bool end_name, size_t readable);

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
