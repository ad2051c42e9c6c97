// The extra rewrites, each off unless chosen (RunState::Extra), run after
// the ten in the order of kExtraNames. Each works on the token list like the
// others and leaves it compacted and joined. The registry
// (engine/rewrites.cpp) lists them with the ten.
#pragma once

#include <cstddef>
#include <string_view>

#include "tokens/options.h"
#include "tokens/run.h"

namespace zempral {

// The extra rewrites by name; each one's number is its place in kExtraNames
// and RunState::Extra.
enum class ExtraRewrite : int { kNewlines, kComments, kSpaces, kQuotes, kDefaults, kEndTags, kDocTags };

constexpr size_t IndexOf(ExtraRewrite extra) { return static_cast<size_t>(extra); }
constexpr int StatusKindOf(ExtraRewrite extra) { return StatusKindOfExtra(static_cast<int>(extra)); }

static_assert(kExtraCount == 7 && std::string_view(kExtraNames[IndexOf(ExtraRewrite::kNewlines)]) == "newlines" &&
                  std::string_view(kExtraNames[IndexOf(ExtraRewrite::kComments)]) == "comments" &&
                  std::string_view(kExtraNames[IndexOf(ExtraRewrite::kSpaces)]) == "spaces" &&
                  std::string_view(kExtraNames[IndexOf(ExtraRewrite::kQuotes)]) == "quotes" &&
                  std::string_view(kExtraNames[IndexOf(ExtraRewrite::kDefaults)]) == "defaults" &&
                  std::string_view(kExtraNames[IndexOf(ExtraRewrite::kEndTags)]) == "endtags" &&
                  std::string_view(kExtraNames[IndexOf(ExtraRewrite::kDocTags)]) == "doctags",
              "ExtraRewrite follows kExtraNames");

void ExtraNewlines(Run& run);
void ExtraComments(Run& run);
void ExtraSpaces(Run& run);
void ExtraQuotes(Run& run);
void ExtraDefaults(Run& run);
void ExtraEndTags(Run& run);
void ExtraDocTags(Run& run);

}  // namespace zempral
