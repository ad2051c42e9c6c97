// Base64 as the browser's protocol carries binary data: screenshots come
// back in it and page bytes go out in it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zempral::verify {

std::string Base64Encode(std::string_view bytes);
// Nothing when the text is not base64 (padding optional, no white space).
std::optional<std::string> Base64Decode(std::string_view text);

}  // namespace zempral::verify
