#include "app/run_driver.h"

#include "app/codec.h"
#include "passes/bold_to_headers.h"
#include "passes/passes.h"
#include "tokens/tokenizer.h"

namespace zempral {

void RunPasses(RunState& state, Text& document) {
  const Options& o = state.Check1;
  if (o[8] != 0) BlockquoteToList(state, document);
  if (o[5] != 0) BoldToHeaders(state, document, o[6] == 1);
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
