// Shared by the build-time table generators: a pair of iconv converters that
// answer how one byte sequence decodes and how one code point encodes, and
// the writing of the tables as C++ arrays.
#pragma once

#include <iconv.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <initializer_list>
#include <optional>
#include <string>

namespace zempral::gen {

// The generator's name, for its messages.
inline const char* tool_name = "zempral_gen";

[[noreturn]] inline void Fail(const std::string& message) {
  std::fprintf(stderr, "%s: %s\n", tool_name, message.c_str());
  std::exit(1);
}

inline bool IsSurrogate(char32_t c) { return c >= 0xD800 && c <= 0xDFFF; }

// Holds a pair of iconv converters (the code page <-> UTF-32LE) and runs one
// whole sequence through them, with the converter reset before each call.
class IconvOracle {
 public:
  // The first of `names` that this iconv offers in both directions.
  explicit IconvOracle(std::initializer_list<const char*> names) {
    for (const char* name : names) {
      decoder_ = iconv_open("UTF-32LE", name);
      if (decoder_ == kNoConverter) continue;
      encoder_ = iconv_open(name, "UTF-32LE");
      if (encoder_ != kNoConverter) return;
      iconv_close(decoder_);
    }
    std::string list;
    for (const char* name : names) list += std::string(list.empty() ? "" : " / ") + name;
    Fail("this platform's iconv offers none of " + list);
  }
  ~IconvOracle() {
    iconv_close(decoder_);
    iconv_close(encoder_);
  }
  IconvOracle(const IconvOracle&) = delete;
  IconvOracle& operator=(const IconvOracle&) = delete;

  // The single code point `bytes` decode to, if they decode completely to one.
  std::optional<char32_t> Decode(const std::string& bytes) {
    std::string out = Run(decoder_, bytes);
    if (out.size() != 4) return std::nullopt;
    char32_t c = 0;
    for (int i = 3; i >= 0; --i) c = (c << 8) | static_cast<unsigned char>(out[i]);
    return c;
  }

  // The bytes `c` encodes to; empty when iconv has no form for it.
  std::string Encode(char32_t c) {
    std::string in(4, '\0');
    for (int i = 0; i < 4; ++i) in[i] = static_cast<char>((c >> (8 * i)) & 0xFF);
    return Run(encoder_, in);
  }

 private:
  static inline const iconv_t kNoConverter = reinterpret_cast<iconv_t>(-1);

  // Converts all of `in`, or returns an empty string when iconv stops early.
  static std::string Run(iconv_t cd, const std::string& in) {
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    std::string src = in;
    std::array<char, 32> buf{};
    char* in_ptr = src.data();
    size_t in_left = src.size();
    char* out_ptr = buf.data();
    size_t out_left = buf.size();
    if (iconv(cd, &in_ptr, &in_left, &out_ptr, &out_left) == static_cast<size_t>(-1) || in_left != 0) return {};
    // Flush any pending shift state so a truncated sequence is not taken as complete.
    if (iconv(cd, nullptr, nullptr, &out_ptr, &out_left) == static_cast<size_t>(-1)) return {};
    return std::string(buf.data(), out_ptr);
  }

  iconv_t decoder_ = kNoConverter;
  iconv_t encoder_ = kNoConverter;
};

template <typename Array>
void WriteArray(std::ofstream& out, const char* type, const char* name, const Array& values) {
  out << "inline constexpr " << type << " " << name << "[" << values.size() << "] = {";
  char buf[16];
  for (size_t i = 0; i < values.size(); ++i) {
    if (i % 16 == 0) out << "\n   ";
    std::snprintf(buf, sizeof buf, " %lld,", static_cast<long long>(values[i]));
    out << buf;
  }
  out << "\n};\n\n";
}

// The main function of a generator named `name`: writes the tables with
// `write`(stream) to the file its one argument names.
template <typename Write>
int GeneratorMain(int argc, char** argv, const char* name, Write write) {
  tool_name = name;
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <output file>\n", name);
    return 2;
  }
  std::ofstream out(argv[1], std::ios::binary);
  if (!out) Fail(std::string("cannot write ") + argv[1]);
  write(out);
  out.close();
  if (!out) Fail(std::string("failed writing ") + argv[1]);
  return 0;
}

}  // namespace zempral::gen
