// CP932 <-> 16-bit text through the tables zempral_gen_cp932 builds from iconv.
//
// Markup is mostly ASCII, so each direction copies runs of ASCII sixteen
// bytes at a time and looks up only the characters in between. Only units
// that some decode produces are encoded; a code point iconv would write as
// bytes that decode to something else (U+00A5 as 0x5C) becomes '?', which
// keeps every encoded string decoding back to the text it came from.
#include "src/app/codec.h"

#include <bit>
#include <cstring>
#include <type_traits>

namespace zempral {
namespace {

#include "cp932_tables.inc"

bool IsTrail(unsigned char b) { return b >= 0x40 && b <= 0xFC && b != 0x7F; }

uint64_t Load8(const void* p) {
  uint64_t w;
  std::memcpy(&w, p, sizeof w);
  return w;
}

// Index of the first element of an 8-byte word whose flag bits are set, for
// elements of `element_bytes` bytes; `flagged` is not zero.
size_t FirstFlagged(uint64_t flagged, size_t element_bytes) {
  int bit = std::endian::native == std::endian::little ? std::countr_zero(flagged) : std::countl_zero(flagged);
  return static_cast<size_t>(bit) / (8 * element_bytes);
}

// The length of the ASCII run starting at p (at most end - p), copied to dst
// with each element converted to `To` unless `To` is void. Works on 16-byte
// blocks and copies whole blocks, so dst needs room for 16 bytes' worth of
// elements past the run whenever that much input remains.
template <typename To, typename From>
size_t AsciiRun(const From* p, const From* end, To* dst) {
  // Bits 7 and up of each byte, or of each 16-bit unit.
  constexpr uint64_t kNonAscii = sizeof(From) == 1 ? 0x8080808080808080ull : 0xFF80FF80FF80FF80ull;
  constexpr size_t kPerWord = sizeof(uint64_t) / sizeof(From);
  const From* start = p;
  while (static_cast<size_t>(end - p) >= 2 * kPerWord) {
    uint64_t first = Load8(p) & kNonAscii;
    uint64_t second = Load8(p + kPerWord) & kNonAscii;
    if constexpr (!std::is_void_v<To>) {
      for (size_t i = 0; i < 2 * kPerWord; ++i) dst[i] = static_cast<To>(p[i]);
      dst += 2 * kPerWord;
    }
    if ((first | second) != 0) {
      size_t n = first != 0 ? FirstFlagged(first, sizeof(From)) : kPerWord + FirstFlagged(second, sizeof(From));
      return static_cast<size_t>(p - start) + n;
    }
    p += 2 * kPerWord;
  }
  while (p < end && *p < 0x80) {
    if constexpr (!std::is_void_v<To>) *dst++ = static_cast<To>(*p);
    ++p;
  }
  return static_cast<size_t>(p - start);
}

}  // namespace

std::u16string DecodeAnsi(std::string_view bytes) {
  std::u16string out(bytes.size(), u'\0');  // never more units than bytes
  char16_t* dst = out.data();
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const auto* end = p + bytes.size();
  while (p < end) {
    unsigned char b = *p;
    if (b < 0x80) {
      size_t run = AsciiRun(p, end, dst);
      p += run;
      dst += run;
      continue;
    }
    int slot = kCp932LeadSlot[b];
    if (slot >= 0 && p + 1 < end && IsTrail(p[1])) {
      *dst++ = kCp932PairDecode[slot * kCp932TrailSpan + (p[1] - 0x40)];
      p += 2;
    } else {
      *dst++ = kCp932SingleDecode[b];
      ++p;
    }
  }
  out.resize(static_cast<size_t>(dst - out.data()));
  return out;
}

std::string EncodeAnsi(std::u16string_view text, int64_t* unencodable) {
  // The exact size first: counting is cheap, and a buffer of twice the text
  // would touch (and fault in) memory that is never used.
  std::string out(static_cast<size_t>(AnsiByteLength(text)), '\0');
  char* dst = out.data();
  const char16_t* p = text.data();
  const char16_t* end = p + text.size();
  int64_t missing = 0;
  while (p < end) {
    if (*p < 0x80) {
      size_t run = AsciiRun(p, end, dst);
      p += run;
      dst += run;
      continue;
    }
    uint16_t code = kCp932Encode[*p++];
    if (code == 0) {
      *dst++ = '?';
      ++missing;
    } else if (code < 0x100) {
      *dst++ = static_cast<char>(code);
    } else {
      *dst++ = static_cast<char>(code >> 8);
      *dst++ = static_cast<char>(code & 0xFF);
    }
  }
  out.resize(static_cast<size_t>(dst - out.data()));
  if (unencodable != nullptr) *unencodable = missing;
  return out;
}

int64_t AnsiByteLength(std::u16string_view text) {
  // One byte a unit, plus one more for each unit that encodes as a pair.
  int64_t pairs = 0;
  const char16_t* p = text.data();
  const char16_t* end = p + text.size();
  while (p < end) {
    if (*p < 0x80) {
      p += AsciiRun<void>(p, end, nullptr);
      continue;
    }
    pairs += kCp932Encode[*p++] >= 0x100;
  }
  return static_cast<int64_t>(text.size()) + pairs;
}

}  // namespace zempral
