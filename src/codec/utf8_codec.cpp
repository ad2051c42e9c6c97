// UTF-8 <-> 16-bit text. A valid character decodes to its code point (a
// surrogate pair beyond U+FFFF); every byte that is not part of one decodes
// to a lone low surrogate of its own, U+DC80-U+DCFF, which encodes back to
// that byte. A byte order mark is a character like any other and stays.
#include "codec/codec_blocks.h"
#include "codec/page_codecs.h"

namespace zempral::codecs {
namespace {

using namespace codec_blocks;

constexpr bool IsContinuation(unsigned b) { return b >= 0x80 && b <= 0xBF; }
constexpr bool IsHigh(char16_t u) { return u >= 0xD800 && u <= 0xDBFF; }
constexpr bool IsLow(char16_t u) { return u >= 0xDC00 && u <= 0xDFFF; }
constexpr char16_t kByteCarriers = 0xDC00;  // + the byte, 0x80-0xFF

// The length of the valid character at p, or 1 when none starts there.
size_t Utf8CharLength(const unsigned char* p, const unsigned char* const end) {
  const unsigned b = *p;
  const auto left = end - p;
  if (b >= 0xC2 && b <= 0xDF) return left >= 2 && IsContinuation(p[1]) ? 2 : 1;
  if (b >= 0xE0 && b <= 0xEF) {
    // No overlong forms (E0 80-9F) and no surrogates (ED A0-BF).
    const unsigned low = b == 0xE0 ? 0xA0 : 0x80, high = b == 0xED ? 0x9F : 0xBF;
    return left >= 3 && p[1] >= low && p[1] <= high && IsContinuation(p[2]) ? 3 : 1;
  }
  if (b >= 0xF0 && b <= 0xF4) {
    // No overlong forms (F0 80-8F) and nothing beyond U+10FFFF (F4 90-BF).
    const unsigned low = b == 0xF0 ? 0x90 : 0x80, high = b == 0xF4 ? 0x8F : 0xBF;
    return left >= 4 && p[1] >= low && p[1] <= high && IsContinuation(p[2]) && IsContinuation(p[3]) ? 4 : 1;
  }
  return 1;
}

// A byte that starts a character of two or more bytes, decoded alone. The
// low half of a surrogate pair is no carrier.
int Utf8LoneLead(char16_t before, char16_t unit) {
  if (unit < kByteCarriers + 0xC2 || unit > kByteCarriers + 0xF4 || IsHigh(before)) return -1;
  return unit - kByteCarriers;
}

constexpr ExtraBytes kUtf8Extra([](char16_t u) {
  // A pair is four bytes: three for its high half and one for its low
  // half, which is also what a lone low surrogate (a byte) takes.
  if (u < 0x80 || IsLow(u)) return 0u;
  return u < 0x800 ? 1u : 2u;
});

}  // namespace

std::u16string DecodeUtf8(std::string_view bytes, bool& lone_leads) {
  const auto* const end = reinterpret_cast<const unsigned char*>(bytes.data()) + bytes.size();
  bool alone = false;
  // A pair comes from four bytes, so there are never more units than bytes.
  std::u16string out = DecodeBytes(bytes, [end, &alone](const unsigned char*& q, char16_t*& d) {
    const size_t length = Utf8CharLength(q, end);
    switch (length) {
      case 1:
        alone = alone || (*q >= 0xC2 && *q <= 0xF4);
        *d++ = static_cast<char16_t>(kByteCarriers + *q);
        break;
      case 2: *d++ = static_cast<char16_t>((q[0] & 0x1F) << 6 | (q[1] & 0x3F)); break;
      case 3: *d++ = static_cast<char16_t>((q[0] & 0x0F) << 12 | (q[1] & 0x3F) << 6 | (q[2] & 0x3F)); break;
      default: {
        const char32_t c = (q[0] & 0x07u) << 18 | (q[1] & 0x3Fu) << 12 | (q[2] & 0x3Fu) << 6 | (q[3] & 0x3Fu);
        *d++ = static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10));
        *d++ = static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
      }
    }
    q += length;
  });
  lone_leads = lone_leads || alone;
  return out;
}

char* EncodeUtf8Into(char16_t& high, std::u16string_view text, char* dst, int64_t& unencodable) {
  const char16_t* p = text.data();
  const char16_t* const end = p + text.size();
  const auto pair = [](char16_t h, char16_t l, char*& d) {
    const char32_t c = 0x10000 + ((h - 0xD800u) << 10) + (l - 0xDC00u);
    d[0] = static_cast<char>(0xF0 | c >> 18);
    d[1] = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    d[2] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    d[3] = static_cast<char>(0x80 | (c & 0x3F));
    d += 4;
  };
  if (high != 0 && p < end) {
    if (IsLow(*p)) {
      pair(high, *p++, dst);
    } else {
      *dst++ = '?';
      ++unencodable;
    }
    high = 0;
  }
  return Convert(p, end, dst, dst + 3 * (end - p), NarrowBlock, [&](const char16_t*& q, char*& d) {
    const char16_t u = *q++;
    if (u < 0x800) {
      d[0] = static_cast<char>(0xC0 | u >> 6);
      d[1] = static_cast<char>(0x80 | (u & 0x3F));
      d += 2;
    } else if (IsHigh(u)) {
      if (q == end) {
        high = u;  // its low half begins the next piece
      } else if (IsLow(*q)) {
        pair(u, *q++, d);
      } else {
        *d++ = '?';
        ++unencodable;
      }
    } else if (IsLow(u)) {
      const bool carrier = u >= kByteCarriers + 0x80 && u <= kByteCarriers + 0xFF;
      *d++ = carrier ? static_cast<char>(u - kByteCarriers) : '?';
      unencodable += carrier ? 0 : 1;
    } else {
      d[0] = static_cast<char>(0xE0 | u >> 12);
      d[1] = static_cast<char>(0x80 | ((u >> 6) & 0x3F));
      d[2] = static_cast<char>(0x80 | (u & 0x3F));
      d += 3;
    }
  });
}

int64_t Utf8ByteLength(std::u16string_view text) {
  return CountBytes(text.data(), text.data() + text.size(), kUtf8Extra);
}

bool IsValidUtf8WithMultiByte(std::string_view bytes) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  bool multi = false;
  const bool valid = WalkNonAscii(p, p + bytes.size(), [&multi, end = p + bytes.size()](const unsigned char* q) {
    const size_t length = Utf8CharLength(q, end);
    multi = true;
    return length == 1 ? size_t{0} : length;
  });
  return valid && multi;
}

const LeadRules kUtf8Rules{Utf8LoneLead, Utf8CharLength};

}  // namespace zempral::codecs
