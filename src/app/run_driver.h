// The run driver: the rewrites in their fixed order, each behind its option
// test, then the final status. Text in, text out; files are the caller's.
#pragma once

#include <string>
#include <string_view>

#include "tokens/run_state.h"
#include "tokens/text.h"

namespace zempral {

// Applies the selected rewrites to the document, shows the final status
// (new byte length / InputLength), and leaves the token list empty and
// TokensValid clear, ready for the next run.
void RunPasses(RunState& state, Text& document);

// One run over the bytes of a page: decode, InputLength, RunPasses, encode.
std::string RewriteBytes(RunState& state, std::string_view input);
// The same, releasing the input's memory as soon as it is decoded.
std::string RewriteOwnedBytes(RunState& state, std::string&& input);

}  // namespace zempral
