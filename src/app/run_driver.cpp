#include "app/run_driver.h"

#include "app/codec.h"
#include "passes/merge_emphasis.h"
#include "passes/optimize_centering.h"
#include "passes/passes.h"
#include "passes/remove_ineffective_tags.h"
#include "tokens/tokenizer.h"

namespace zempral {

void RunPasses(RunState& state, Text& document) {
  const Options& o = state.Check1;
  if (o[9] != 0) RemoveIneffectiveTags(state, document);
  if (o[8] != 0) BlockquoteToList(state, document);
  if (o[3] != 0) MergeEmphasis(state, document);

  if (o[7] != 0) OptimizeCentering(state, document);
  if (o[4] != 0 || o[0] != 0) {
    Tokenize(state, document);
    JoinTokens(state, document);
  }
  ShowStatus(state, -2, AnsiByteLength(document));
  state.TokenList.Clear();
  state.TokensValid = false;
}

std::string RewriteBytes(RunState& state, std::string_view input) {
  state.InputLength = static_cast<int64_t>(input.size());
  Text document = DecodeAnsi(input);
  RunPasses(state, document);
  return EncodeAnsi(document);
}

}  // namespace zempral
