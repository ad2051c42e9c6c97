// Remove ineffective tags (option 9).
//
// The rules, over the token kinds of tokens/token_type.h. A "named" tag is
// one whose tag name is that name, start tag, end tag or raw block alike. A
// tag "starts" a removal only when its name begins at its second character,
// that is when no "</" occurs anywhere in it (a "</" further in moves the
// name one place on, and such tags are left alone).
//  1. A font element around a line break: a starting font tag at i, a tag
//     named br at i + 1, and a tag named font at i + 2, or at i + 3 after a
//     blank token at i + 2. Both font tags go (each is emptied and taken to the front of
//     the list, so the tokens before it move up one place); the br stays. A
//     break has no glyph for the font to style. The walk goes on at i + 1,
//     which now holds the token that stood before the start tag, so an
//     enclosing font element around the same break goes next.
//  2. Centring in a header cell without alignment: a starting th tag whose
//     text holds neither "align" (valign included) nor "</". From the token
//     after it up to the next tag named th or table, or up to the list's
//     last token (never changed): tags named center are emptied, and every
//     ' align="center"' (any letter case) goes from the other tokens, text
//     included. A table nested in the cell ends the cell's walk.
// Font end tags never start a removal. Removals keep the list's length, and
// the walk stops before the list's last token.
#include "passes/remove_ineffective_tags.h"

#include "tokens/fast_paths.h"
#include "tokens/options.h"
#include "tokens/token_ops.h"
#include "tokens/token_type.h"
#include "tokens/tokenizer.h"

namespace zempral {

namespace {

constexpr TextView kCentreAlign = u" align=\"center\"";

// The tags a removal can start at, by type: named font or th. Whether the
// name begins at the second character is the text's to tell.
// A lambda rather than a function, so that the search inlines it.
constexpr auto MayStartRemoval = [](TokenType type) { return type.name == TagId::kFont || type.name == TagId::kTh; };

// A tag of those names starts a removal when its name begins at its second
// character: no "</" in it.
[[maybe_unused]] bool PlainNameAtSecondCharacter(TextView tag) { return !Contains(tag, u"</"); }

// The same for a tag named font or th, told by its third character alone: a
// name that begins at the second character puts its own second letter there
// ("o" or "h"), and one that begins at the third (a "</" further in) puts
// its first ("f" or "t").
bool NameAtSecondCharacter(TagId name, TextView tag) {
  if constexpr (!kFastPaths) return PlainNameAtSecondCharacter(tag);
  return LowerAscii(tag[2]) == (name == TagId::kFont ? u'o' : u'h');
}

bool IsNamed(const TokenStore& list, int64_t i, TagId name) { return list.InRange(i) && list.Type(i).name == name; }

// Rule 1 at the font tag i.
void RemoveFontAroundBreak(TokenStore& list, int64_t i) {
  if (!IsNamed(list, i + 1, TagId::kBr)) return;
  int64_t second;
  if (IsNamed(list, i + 2, TagId::kFont)) {
    second = i + 2;
  } else if (list.InRange(i + 2) && list.Type(i + 2).IsBlank() && IsNamed(list, i + 3, TagId::kFont)) {
    second = i + 3;
  } else {
    return;
  }
  // The text is read last: most font tags are told out by their neighbours'
  // types.
  if (!NameAtSecondCharacter(TagId::kFont, list.At(i))) return;
  // The first removal moves only the tokens before i, so the second tag is
  // still where it was.
  list.EmptyToFront(i);
  list.EmptyToFront(second);
}

// Rule 2 at the th tag i.
void RemoveCentringInHeaderCell(TokenStore& list, int64_t i) {
  const TextView th = list.At(i);
  if (!NameAtSecondCharacter(TagId::kTh, th) || Contains(th, u"align")) return;
  Text stripped;
  for (int64_t j = i + 1; j < list.LastIndex(); ++j) {
    const TagId name = list.Type(j).name;
    if (name == TagId::kTh || name == TagId::kTable) break;
    if (name == TagId::kCenter) {
      list.Set(j, TextView());
      continue;  // an empty token has no attribute text
    }
    // Most tokens hold no such attribute: looking first spares copying them.
    const TextView token = list.At(j);
    if (FindIgnoreCase(token, kCentreAlign) != kNpos && ReplaceAllInto(token, kCentreAlign, u"", stripped)) {
      list.Set(j, stripped);
    }
  }
}

}  // namespace

void RemoveIneffectiveTags(Run& run) {
  RunState& state = run.State();
  TokenStore& list = run.Open(StatusKindOf(Option::kIneffective));
  const int64_t last = list.LastIndex();
  ProgressCursor progress = state.Progress();
  progress.Start(last);
  for (int64_t i = 0; i < last; ++i) {
    // The tokens passed over start nothing: their steps come in one go.
    const int64_t next = list.FindType(i, last, MayStartRemoval);
    if (next > i) progress.Steps(i, next - 1);
    if (next == last) break;
    i = next;
    if (list.Type(i).name == TagId::kFont) {
      RemoveFontAroundBreak(list, i);
    } else {
      RemoveCentringInHeaderCell(list, i);
    }
    progress.Step(i);
  }
  progress.Hide();
  CompactTokens(state);
  run.Join();
}

}  // namespace zempral
