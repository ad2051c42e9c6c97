// What the extra rewrites share: the walk that tells which tokens they may
// change, how a browser reads a tag's name, and their opening and closing.
//
// The extras change only markup a browser reads the same way in quirks and
// in standards mode, and never anything inside
//   - a raw block (script, textarea, xml: one token each),
//   - a style, title, noscript, noframes, noembed or iframe element, whose
//     content a browser reads as text up to its end tag,
//   - a preformatted element (the nesting rule of the tokenizer; after a
//     plaintext start tag nothing ends it, so the rest of the page is kept),
//   - a tag with no ">" (the end of the page),
//   - a comment, which runs from "<!--" to the first "-->" over as many
//     tokens as it takes (only the comment rewrite acts on comments).
// The walk reads each token once, so every extra is linear in the list.
#pragma once

#include <cstdint>
#include <span>

#include "passes/extras.h"
#include "tokens/fast_paths.h"
#include "tokens/run.h"
#include "tokens/run_state.h"
#include "tokens/text.h"
#include "tokens/token_type.h"

namespace zempral {

// A tag's element name as a browser reads it: the characters after "<" or
// "</" up to a space, tab, line break, "/" or ">", when they start with an
// ASCII letter; otherwise empty (the token is no element tag). This is not
// the name of the token's type, which follows the tokenizer's rule ("<br/>"
// is a br element to a browser, the name "br/" to that rule), so the
// extras read names this way and take only the kind from the type.
struct ElementTag {
  TextView name;
  bool end = false;
};
ElementTag ReadElementTag(TextView token);
// Whether the tag's name, lower-cased, is `lower_name`.
inline bool ElementIs(const ElementTag& tag, TextView lower_name) { return EqualsLower(tag.name, lower_name); }
// Whether it is one of `lower_names`.
bool ElementIn(const ElementTag& tag, std::span<const TextView> lower_names);

// The white space of HTML: space, tab, line feed, form feed, carriage return.
constexpr bool IsSpace(char16_t c) { return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r' || c == u'\f'; }
// The kind of token i, as list.Type(i) gives it.
inline TokenKind PlainKindAt(const TokenStore& list, int64_t i) { return list.Type(i).kind; }
// The same, with only tags classified: the first unit tells an empty
// token or text, which is most of a page, from a tag.
inline TokenKind KindAt(const TokenStore& list, int64_t i) {
  if constexpr (!kFastPaths) return PlainKindAt(list, i);
  const TextView token = list.At(i);
  if (token.empty()) return TokenKind::kEmpty;
  return token[0] != u'<' ? TokenKind::kText : list.Type(i).kind;
}
// Whether token i is text (no tag), possibly empty.
inline bool IsText(const TokenStore& list, int64_t i) {
  const TokenKind kind = KindAt(list, i);
  return kind == TokenKind::kText || kind == TokenKind::kEmpty;
}
// Whether token i is text of white space alone (or empty), form feeds
// included, which a browser takes for white space too.
bool IsBlankText(const TokenStore& list, int64_t i);
// Whether any token of the page holds `word`, ignoring ASCII case.
bool PageSays(const TokenStore& list, TextView word);
// Whether a style sheet or script of the page may say `word`, ignoring
// ASCII case: it stands in a raw block (a script), a style element, a style
// or event handler attribute, a link tag or a tag not read cleanly. The
// page's text ("the DISPLAY variable") and other attributes (an address,
// an id) say nothing of how anything shows.
bool StyleMaySay(const TokenStore& list, TextView word);

// One attribute of a start tag as a browser reads it: its name, and its
// value when it has one (inside its quotes, if quoted). `begin` and `end`
// are where it starts and ends in the tag (its name to past its value).
struct TagAttribute {
  TextView name;
  TextView value;
  size_t value_begin = 0;
  char16_t quote = 0;  // '"' or '\'' for a quoted value
  bool has_value = false;
  size_t begin = 0, end = 0;
};
// Reads the attribute of start tag `tag` (ending in ">") that begins at or
// after `from` into `a`, and returns where reading goes on: kNpos at the
// tag's ">", or kFailed when the tag is not read cleanly: a quote or "<"
// in a name, a quote, "<", "=" or "`" in a bare value, a quoted value not
// closed before the tag's ">" (the tokenizer then ended the tag inside it),
// or an "=" with no value.
inline constexpr size_t kFailed = kNpos - 1;
size_t ReadAttribute(TextView tag, size_t from, TagAttribute& a);
// Calls visit(attribute) for each attribute of the start tag from `from`
// (just after its name), in order, one at a time; false when the tag is
// not read cleanly (the attributes before were visited) or visit returns
// false.
template <typename Visit>
bool ForEachAttribute(TextView tag, size_t from, Visit visit) {
  TagAttribute a;
  for (size_t at = ReadAttribute(tag, from, a); at != kNpos; at = ReadAttribute(tag, at, a)) {
    if (at == kFailed || !visit(static_cast<const TagAttribute&>(a))) return false;
  }
  return true;
}

// Tokens in, one stretch after another.
struct ExtraSpan {
  enum Kind : uint8_t {
    kFree,     // one token an extra may change
    kKept,     // one token no extra changes
    kComment,  // a comment, from its first token to `last`
    kRaw,      // a raw block outside every kept part: its start tag may
               // change (as the tag of the raw block), its content never
  };
  Kind kind = kFree;
  int64_t last = 0;
  bool text = false;  // its first token is text (or empty), no tag
  // A comment: how many units of token `last` it takes (the rest of that
  // token follows it), and whether the comment rewrite may take it out.
  size_t end = 0;
  bool removable = false;
};

class ExtraWalk {
 public:
  explicit ExtraWalk(RunState& state) : state_(state) {}
  // The stretch that starts at token i: 0 first, then one past the last
  // token of the stretch before. The progress bar steps over the stretch.
  ExtraSpan From(int64_t i);

 private:
  ExtraSpan Comment(int64_t i);
  RunState& state_;
  size_t preformat_ = 0;    // preformatted elements open
  bool plaintext_ = false;  // a plaintext start tag was passed
  TextView waiting_;        // the element whose end tag ends a text-only stretch
};

// The opening of an extra rewrite: the tokens, compacted, its status and
// the progress bar over the list.
void OpenExtra(Run& run, ExtraRewrite extra);
// The closing: the bar hidden, the list compacted and joined.
void CloseExtra(Run& run);

// The extra rewrite from its opening to its closing: `visit(i, span,
// walk)` gets every stretch of the walk in order, from token i, and returns
// the last token it dealt with (span.last, or further when it read on
// with the walk).
template <typename Visit>
void RunExtra(Run& run, ExtraRewrite extra, Visit visit) {
  OpenExtra(run, extra);
  ExtraWalk walk(run.State());
  for (int64_t i = 0; i <= run.List().LastIndex(); ++i) i = visit(i, walk.From(i), walk);
  CloseExtra(run);
}

}  // namespace zempral
