/*
 * Converts text between UTF-8 and UTF-16 through the Windows API, and uses those two conversions
 * to recover path names and to turn system error codes into messages.
 */
#include "wide_text.h"

#include <windows.h>

namespace zempral::windows {

std::wstring Wide(std::string_view utf8) {
  if (utf8.empty()) return {};
  // With no output buffer this call only returns the number of units needed; the second call fills
  // them.
  const int n = ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring out(static_cast<size_t>(n), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
  return out;
}

std::string Utf8(std::wstring_view wide) {
  if (wide.empty()) return {};
  const int n =
      ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(n), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), out.data(), n, nullptr, nullptr);
  return out;
}

std::wstring WideName(const std::filesystem::path& path) {
  const std::wstring& native = path.native();
  std::string bytes;
  bytes.reserve(native.size());
  for (wchar_t unit : native) {
    if (unit > 0xFF) return native;
    bytes += static_cast<char>(unit);
  }
  // Only bytes that are UTF-8 throughout were made from UTF-8.
  if (::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, bytes.data(), static_cast<int>(bytes.size()), nullptr, 0) ==
          0 &&
      !bytes.empty()) {
    // A lone unit 0xE9 is not complete UTF-8, so that name stays; units 0xC3 0xA9 pass and become
    // the single unit 0xE9.
    return native;
  }
  return Wide(bytes);
}

std::string ErrorText(unsigned long code) {
  wchar_t* text = nullptr;
  // The system allocates the buffer and stores its address in `text`, hence the cast; inserts such
  // as %1 stay unexpanded, as no arguments are given.
  const DWORD n =
      ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                       nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  if (n == 0 || text == nullptr) return "エラー " + std::to_string(code);
  std::wstring_view view(text, n);
  // "Access is denied.\r\n" becomes "Access is denied".
  while (!view.empty() &&
         (view.back() == L'\n' || view.back() == L'\r' || view.back() == L' ' || view.back() == L'.')) {
    view.remove_suffix(1);
  }
  // `view` points into the system's buffer, so the copy must come before LocalFree.
  std::string out = Utf8(view);
  ::LocalFree(text);
  return out;
}

}  // namespace zempral::windows
