// Blockquote to list (option 8).
//
// Renames every blockquote start and end tag to ul, which is shorter. Both
// indent their content; the caption warns the user that the two are not the
// same element. Only tags named blockquote are touched, never text, and the
// replacement runs over the whole tag, so an attribute value holding the word
// changes too. No token is added, removed or moved.
#include "passes/blockquote_to_list.h"
#include "passes/pass_frame.h"
#include "tokens/token_ops.h"
#include "tokens/tokenizer.h"
#include "app/codec.h"

namespace zempral {

void BlockquoteToList(RunState& state, Text& document) {
  OpenCompactedPass(state, document, 8);
  TokenStore& list = state.TokenList;
  ProgressStart(state, list.LastIndex());
  Text changed;
  // The last token is never examined.
  for (int64_t i = 0; i < list.LastIndex(); ++i) {
    const TextView token = list.At(i);
    if (TagNameIs(token, u"blockquote") && ReplaceAllInto(token, u"blockquote", u"ul", changed)) {
      list.Set(i, changed);
    }
    ProgressStep(state, i);
  }
  ProgressHide(state);
  CompactTokens(state);
  JoinTokens(state, document);
}

}  // namespace zempral
