// The program's numbered string resources, compiled in from resources/.
#pragma once

#include "tokens/text.h"

namespace zempral {

struct RunState;

// The text of resource `number`, or an empty text when there is none.
TextView StringResource(int number);

// Fills InlineTagNames (resources 1..N, N in resource 1000) and
// RawContentTags (resources 101..100+M, M in resource 100); entry 0 of each
// stays empty.
void LoadTagTables(RunState& state);

}  // namespace zempral
