/*
 * Decodes a page, lets each selected pass edit the same document in turn, and encodes what is
 * left. The passes share the RunState: its options select them, and TokensValid tells the last
 * step whether a tokenization already took place.
 */
#include "app/run_driver.h"

#include "app/codec.h"
#include "passes/bold_to_headers.h"
#include "passes/font_size_pass.h"
#include "passes/merge_emphasis.h"
#include "passes/optimize_centering.h"
#include "passes/blockquote_to_list.h"
#include "passes/remove_ineffective_tags.h"
#include "tokens/tokenizer.h"

namespace zempral {

void RunPasses(RunState& state, Text& document) {
  const Options& o = state.Check1;
  if (o[9] != 0) RemoveIneffectiveTags(state, document);
  if (o[8] != 0) BlockquoteToList(state, document);
  if (o[3] != 0) MergeEmphasis(state, document);
  if (o[5] != 0) BoldToHeaders(state, document, o[6] == 1);
  if (o[7] != 0) OptimizeCentering(state, document);
  // With both options at 1 the pass gets 3; with option 2 alone it gets 2.
  if (o[1] != 0 || o[2] != 0) FontSizePass(state, document, o[1] + 2 * o[2]);
  if (o[4] != 0 || o[0] != 0) {
    if (state.TokensValid) {
      // A later tokenization applies no normalisation, and splitting and
      // joining the document gives it back unchanged: only report it.
      ShowStatus(state, -1, 0);
      ProgressStart(state, static_cast<int64_t>(document.size()));
      ProgressHide(state);
    } else {
      // No valid tokens remain from an earlier pass, so the normalisation for options 0 and 4
      // happens in this split and join.
      Tokenize(state, document);
      JoinTokens(state, document);
    }
  }
  ShowStatus(state, -2, AnsiByteLength(document));
  state.TokenList.Clear();
  state.TokensValid = false;
}

std::string RewriteOwnedBytes(RunState& state, std::string&& input) {
  state.InputLength = static_cast<int64_t>(input.size());
  Text document = DecodeAnsi(input);
  // Swapping with a temporary frees the buffer, which clear() need not do; the length had to be
  // taken before this.
  std::string().swap(input);
  RunPasses(state, document);
  return EncodeAnsi(document);
}

std::string RewriteBytes(RunState& state, std::string_view input) {
  return RewriteOwnedBytes(state, std::string(input));
}

}  // namespace zempral
