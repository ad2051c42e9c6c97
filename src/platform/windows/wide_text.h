// Names and texts between the program's UTF-8 and Windows' UTF-16.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace zempral::windows {

// UTF-8 to UTF-16; a byte that is not UTF-8 becomes U+FFFD.
std::wstring Wide(std::string_view utf8);
// UTF-16 to UTF-8; a lone surrogate becomes U+FFFD.
std::string Utf8(std::wstring_view wide);

// The UTF-16 name of a path. The program builds its paths from UTF-8
// strings, which the C++ library on this platform widens byte by byte
// (each byte one unit); such a name is read back as the UTF-8 it was made
// from. A name with wider units is already UTF-16 and stays as it is.
std::wstring WideName(const std::filesystem::path& path);

// The system's text for an error code (GetLastError), in the user's
// language, as UTF-8 without the trailing line break.
std::string ErrorText(unsigned long code);

}  // namespace zempral::windows
