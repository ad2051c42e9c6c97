// Remove ineffective tags (option 9).
//
// Two kinds of markup change nothing on screen and are removed:
//  - a font element whose only content is a line break: a font start tag
//    directly followed by a break and then a font tag (optionally after one
//    blank text). A break has no glyph for the font to style, so the font
//    start tag and that second font tag go and the break stays;
//  - centring inside a header cell whose start tag carries no alignment:
//    header cells centre their content already, so center tags and
//    ' align="center"' attribute text up to the end of the cell go.
// Font end tags never start a removal, and a header cell whose tag mentions
// "align" at all (valign included) keeps everything. A table nested in a
// cell ends the cell's walk, so its content is never touched.
#include "passes/remove_ineffective_tags.h"

#include <algorithm>

#include "codec/codec.h"
#include "passes/font_size_pass.h"
#include "tokens/token_marks.h"
#include "tokens/token_ops.h"
#include "tokens/tokenizer.h"

namespace zempral {

namespace {

constexpr TextView kCentreAlign = u" align=\"center\"";

// Whether the token can be a font or th start tag named from its second
// character, the only tags either removal acts on: a name starts at the
// third character only when "</" occurs in the tag, and such tags are left
// alone. Both names need at least four characters of the token; text never
// has one. Setting the bit that tells ASCII cases apart leaves a letter equal
// only to its lower-case self.
bool MayBeFontOrTh(TextView token) {
  if (token.size() < 4 || token[0] != u'<') return false;
  const char16_t c1 = token[1] | 0x20;
  const char16_t c2 = token[2] | 0x20;
  return (c1 == u'f' && c2 == u'o') || (c1 == u't' && c2 == u'h');
}

// The first index from `from` on (below `end`) that MayBeFontOrTh accepts,
// or `end`. Only reads the list, so nothing it needs is looked up twice.
int64_t NextCandidate(const TokenStore& list, int64_t from, int64_t end) {
  return list.FindToken(from, end, MayBeFontOrTh);
}

// A font start tag at i, a break right after it, then a font tag (start or
// end) either directly or after one blank token: both font tags go. The walk
// goes on at i + 1, which then holds the token that stood before the start
// tag, so an enclosing font element around the same break is removed next.
// The tag at i is named font from its second character, so it holds no "</".
// Returns the highest index whose token changed (the removals shift every
// token before it), or -1 when nothing did.
int64_t RemoveFontAroundBreak(RunState& state, int64_t i) {
  TokenStore& list = state.TokenList;
  if (!TokenTagNameIs(state, i + 1, u"br")) return -1;
  const auto is_font = [&list](int64_t k) { return list.InRange(k) && IsFontTag(list.At(k)); };
  int64_t second;
  if (is_font(i + 2)) {
    second = i + 2;
  } else if (TokenIsBlank(state, i + 2) && is_font(i + 3)) {
    second = i + 3;
  } else {
    return -1;
  }
  // A removal empties the token and takes it to the front of the list: the
  // tokens before it move up one place and those after it keep their
  // indexes, so the first removal left the second tag where it was.
  list.EmptyToFront(i);
  list.EmptyToFront(second);
  return second;
}

// A header cell start tag at i without any alignment: center tags and
// ' align="center"' go from the tokens after it, up to the next header cell
// tag or table tag. The last token of the list is never changed. Returns
// the highest index whose token changed, or -1 when none did.
int64_t RemoveCentringInHeaderCell(RunState& state, int64_t i) {
  TokenStore& list = state.TokenList;
  const TextView th = list.At(i);
  if (Contains(th, u"align") || Contains(th, u"</")) return -1;
  Text stripped;
  int64_t changed = -1;
  for (int64_t j = i + 1; j < list.LastIndex(); ++j) {
    const TextView token = list.At(j);
    if (TagNameIs(token, u"th") || TagNameIs(token, u"table")) break;
    if (TagNameIs(token, u"center")) {
      list.Set(j, TextView());
      changed = j;
      continue;  // an empty token has no attribute text
    }
    // Most tokens hold no such attribute: looking first spares copying them.
    if (FindIgnoreCase(token, kCentreAlign) != kNpos && ReplaceAllInto(token, kCentreAlign, u"", stripped)) {
      list.Set(j, stripped);
      changed = j;
    }
  }
  return changed;
}

}  // namespace

void RemoveIneffectiveTags(Run& run) {
  RunState& state = run.State();
  run.Open(9);
  TokenStore& list = state.TokenList;
  ProgressStart(state, list.LastIndex());
  // Removals keep the list's length, and the last token is never examined.
  const int64_t last = list.LastIndex();
  // The candidates are marked ahead of the walk, a long list in stretches
  // on several threads. A removal changes tokens only up to the highest
  // index it touches, so from `unchanged` on every token is still the one
  // marked; below it the walk reads the list itself.
  const TokenMarks marks(list, last, StretchesFor(state, last), [](TextView token) { return MayBeFontOrTh(token); });
  int64_t unchanged = 0;
  for (int64_t i = 0; i < last; ++i) {
    // The tokens passed over are neither name: their steps come in one go.
    const int64_t read_to = std::clamp(unchanged, i, last);
    int64_t next = NextCandidate(list, i, read_to);
    if (next == read_to) next = marks.Next(read_to);
    if (next > i) ProgressSteps(state, i, next - 1);
    if (next == last) break;
    i = next;
    const TextView token = list.At(i);
    int64_t changed = -1;
    if (IsFontTag(token)) {
      changed = RemoveFontAroundBreak(state, i);
    } else if (TagNameIs(token, u"th")) {
      changed = RemoveCentringInHeaderCell(state, i);
    }
    unchanged = std::max(unchanged, changed + 1);
    ProgressStep(state, i);
  }
  ProgressHide(state);
  CompactTokens(state);
  run.Join();
}

}  // namespace zempral
