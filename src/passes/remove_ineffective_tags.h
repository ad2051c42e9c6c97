// Option 9: removes font elements that only wrap a line break, and centring
// inside header cells that carry no alignment of their own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "tokens/run.h"
#include "tokens/text.h"
#include "tokens/token_store.h"

namespace zempral {

void RemoveIneffectiveTags(Run& run);

// The tokens of list[0, end) the walk may act at, told by their types and
// those of their neighbours, in list order: the tags named th, and those
// named font that a tag named br follows, then a tag named font, or a blank
// token and a tag named font. Read in `stretches` stretches at once (one or
// more), each on a thread of its own; the result does not depend on
// `stretches`.
std::vector<int64_t> FindRemovalStarts(const TokenStore& list, int64_t end, size_t stretches = 1);
// The same, read token by token on this thread.
std::vector<int64_t> PlainFindRemovalStarts(const TokenStore& list, int64_t end);

}  // namespace zempral
