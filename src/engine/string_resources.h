// The program's numbered string resources, compiled in from resources/.
#pragma once

#include "tokens/text.h"

namespace zempral {

struct RunState;

// The text of resource `number`, or an empty text when there is none.
TextView StringResource(int number);

// The resource numbers the program names.
// The text whose tag the generator option removes ("GENERATOR").
constexpr int kGeneratorText = 10001;
constexpr int kPageTooLargeText = 10006;

// Throws std::length_error with the text of a page too large for the token
// list (in UTF-8), as every limit of the engine does.
[[noreturn]] void ThrowPageTooLarge();

// Fills InlineTagNames (resources 1..N, N in resource 1000) and
// RawContentTags (resources 101..100+M, M in resource 100); entry 0 of each
// stays empty.
void LoadTagTables(RunState& state);

}  // namespace zempral
