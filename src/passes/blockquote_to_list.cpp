// Blockquote to list (option 8).
//
// The rule, over the token kinds of tokens/token_type.h: every tag named
// blockquote (start tag, end tag or raw block) before the list's last token
// has each "blockquote" in its text, in any letter case, replaced by "ul",
// which is shorter. Both indent their content; the caption warns the user
// that the two are not the same element. Text never changes, and the
// replacement runs over the whole tag, so an attribute value holding the
// word changes too. No token is added, removed or moved, and the last token
// is never examined.
#include "passes/blockquote_to_list.h"

#include "tokens/token_ops.h"
#include "tokens/token_type.h"
#include "tokens/tokenizer.h"

namespace zempral {

namespace {

// A lambda rather than a function, so that the search inlines it.
constexpr auto IsBlockquote = [](TokenType type) { return type.name == TagId::kBlockquote; };

}  // namespace

void BlockquoteToList(Run& run) {
  RunState& state = run.State();
  TokenStore& list = run.Open(8);
  ProgressStart(state, list.LastIndex());
  const int64_t last = list.LastIndex();
  Text changed;
  // The bar steps once a token; the steps up to a renamed tag are made
  // together before it is renamed, and the rest after the walk.
  int64_t unstepped = 0;
  for (int64_t i = list.FindType(0, last, IsBlockquote); i < last; i = list.FindType(i + 1, last, IsBlockquote)) {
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
