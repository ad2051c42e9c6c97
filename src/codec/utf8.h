// Conversions between the engine's 16-bit text and UTF-8, for terminals,
// file names and messages. Units that are no valid UTF-16 become U+FFFD.
#pragma once

#include <string>
#include <string_view>

#include "tokens/text.h"

namespace zempral {

std::string ToUtf8(TextView text);
Text FromUtf8(std::string_view utf8);

}  // namespace zempral
