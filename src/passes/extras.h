// The extra rewrites, each off unless chosen (RunState::Extra), run after
// the ten in the order of kExtraNames. Each works on the token list like the
// others and leaves it compacted and joined.
#pragma once

#include <array>

#include "tokens/options.h"
#include "tokens/run_state.h"
#include "tokens/text.h"

namespace zempral {

void ExtraNewlines(RunState& state, Text& document);
void ExtraComments(RunState& state, Text& document);
void ExtraSpaces(RunState& state, Text& document);
void ExtraQuotes(RunState& state, Text& document);
void ExtraDefaults(RunState& state, Text& document);
void ExtraEndTags(RunState& state, Text& document);
void ExtraDocTags(RunState& state, Text& document);

// The rewrites in the order of kExtraNames.
using ExtraRewrite = void (*)(RunState&, Text&);
inline constexpr std::array<ExtraRewrite, kExtraCount> kExtraRewrites = {
    ExtraNewlines, ExtraComments, ExtraSpaces, ExtraQuotes, ExtraDefaults, ExtraEndTags, ExtraDocTags};

}  // namespace zempral
