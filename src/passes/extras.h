// The extra rewrites, each off unless chosen (RunState::Extra), run after
// the ten in the order of kExtraNames. Each works on the token list like the
// others and leaves it compacted and joined.
#pragma once

#include <array>

#include "tokens/options.h"
#include "tokens/run.h"
#include "tokens/text.h"

namespace zempral {

void ExtraNewlines(Run& run);
void ExtraComments(Run& run);
void ExtraSpaces(Run& run);
void ExtraQuotes(Run& run);
void ExtraDefaults(Run& run);
void ExtraEndTags(Run& run);
void ExtraDocTags(Run& run);

// The rewrites in the order of kExtraNames.
using ExtraRewrite = void (*)(Run&);
inline constexpr std::array<ExtraRewrite, kExtraCount> kExtraRewrites = {
    ExtraNewlines, ExtraComments, ExtraSpaces, ExtraQuotes, ExtraDefaults, ExtraEndTags, ExtraDocTags};

}  // namespace zempral
