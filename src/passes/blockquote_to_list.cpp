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

#include "tokens/options.h"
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
  TokenStore& list = run.Open(StatusKindOf(Option::kBlockquote));
  const int64_t last = list.LastIndex();
  ProgressCursor progress = state.Progress();
  progress.Start(last);
  Text changed;
  // The bar steps once a token, 0 to last - 1: the tokens up to each tag
  // named blockquote at once, as the search passes over them.
  int64_t stepped = 0;
  for (int64_t i = list.FindType(0, last, IsBlockquote); i < last; i = list.FindType(i + 1, last, IsBlockquote)) {
    progress.Steps(stepped, i);
    stepped = i + 1;
    if (ReplaceAllInto(list.At(i), u"blockquote", u"ul", changed)) list.Set(i, changed);
  }
  progress.Steps(stepped, last - 1);
  progress.Hide();
  CompactTokens(state);
  run.Join();
}

}  // namespace zempral
