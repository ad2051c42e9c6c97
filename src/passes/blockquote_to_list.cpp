// Blockquote to list (option 8).
//
// Renames every blockquote start and end tag to ul, which is shorter. Both
// indent their content; the caption warns the user that the two are not the
// same element. Only tags named blockquote are touched, never text, and the
// replacement runs over the whole tag, so an attribute value holding the word
// changes too. No token is added, removed or moved.
#include "passes/blockquote_to_list.h"

#include "codec/codec.h"
#include "tokens/token_marks.h"
#include "tokens/token_ops.h"
#include "tokens/tokenizer.h"

namespace zempral {

namespace {

// Whether the token can be named blockquote: a tag names it only when its
// second or third character starts the name, so a tag with no b there (in
// either case) is not, and text never is. The name ends before the last
// character, so such a tag is at least twelve units long.
bool MayBeBlockquote(TextView token) {
  if (token.size() < 12 || token[0] != u'<') return false;
  return LowerAscii(token[1]) == u'b' || LowerAscii(token[2]) == u'b';
}

}  // namespace

void BlockquoteToList(Run& run) {
  RunState& state = run.State();
  run.Open(8);
  TokenStore& list = state.TokenList;
  ProgressStart(state, list.LastIndex());
  // No token is added or removed, and the last one is never examined.
  const int64_t last = list.LastIndex();
  // A renaming changes its own token only, so the tags to rename can all be
  // found before the first one is renamed: a long list in stretches on
  // several threads.
  const TokenMarks blockquotes(list, last, StretchesFor(state, last), [](TextView token) {
    return MayBeBlockquote(token) && TagNameIs(token, u"blockquote");
  });
  Text changed;
  // The bar steps once a token; the steps up to a renamed tag are made
  // together before it is renamed, and the rest after the walk.
  int64_t unstepped = 0;
  for (int64_t i = blockquotes.Next(0); i < last; i = blockquotes.Next(i + 1)) {
    if (ReplaceAllInto(list.At(i), u"blockquote", u"ul", changed)) {
      ProgressSteps(state, unstepped, i - 1);
      unstepped = i;
      list.Set(i, changed);
    }
  }
  ProgressSteps(state, unstepped, last - 1);
  ProgressHide(state);
  CompactTokens(state);
  run.Join();
}

}  // namespace zempral
