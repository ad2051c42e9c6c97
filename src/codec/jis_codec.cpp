// EUC-JP and ISO-2022-JP <-> 16-bit text through the tables zempral_gen_jis
// builds from iconv. Both read the same sets: JIS X 0208 (EUC-JP A1-FE
// A1-FE), half-width katakana (8E A1-DF) and JIS X 0212 (8F A1-FE A1-FE);
// ISO-2022-JP writes their bytes with the high bit clear, in stretches that
// escape sequences choose.
#include <algorithm>
#include <array>

#include "codec/codec_blocks.h"
#include "codec/page_codecs.h"

namespace zempral::codecs {
namespace {

using namespace codec_blocks;

#include "jis_tables.inc"

constexpr bool IsRowByte(unsigned b) { return b >= 0xA1 && b <= 0xFE; }
constexpr bool IsKanaByte(unsigned b) { return b >= 0xA1 && b <= 0xDF; }
// A byte that starts a character of two or three bytes.
constexpr bool IsLead(unsigned b) { return b == 0x8E || b == 0x8F || IsRowByte(b); }
constexpr size_t RowIndex(unsigned b1, unsigned b2) { return (b1 - 0xA1) * kJisRow + (b2 - 0xA1); }

// How many bytes of EUC-JP the decoder reads as one character at p.
size_t EucCharLength(const unsigned char* p, const unsigned char* const end) {
  const unsigned b = *p;
  if (IsRowByte(b)) return p + 1 < end && IsRowByte(p[1]) ? 2 : 1;
  if (b == 0x8E) return p + 1 < end && IsKanaByte(p[1]) ? 2 : 1;
  if (b == 0x8F) return p + 2 < end && IsRowByte(p[1]) && IsRowByte(p[2]) ? 3 : 1;
  return 1;
}

// The unit of the character of `length` bytes at p.
char16_t EucUnit(const unsigned char* p, size_t length) {
  if (length == 1) return kEucSingleDecode[*p];
  if (length == 3) return kEucTripleDecode[RowIndex(p[1], p[2])];
  return *p == 0x8E ? kEucKanaDecode[p[1] - 0xA1] : kEucPairDecode[RowIndex(p[0], p[1])];
}

int EucLoneLead(char16_t, char16_t unit) {
  const uint32_t code = kEucEncode[unit];
  return code >= 0x80 && code < 0x100 && IsLead(code) ? static_cast<int>(code) : -1;
}

constexpr ExtraBytes kEucExtra([](char16_t u) {
  const uint32_t code = kEucEncode[u];
  return code >= 0x10000 ? 2u : code >= 0x100 ? 1u : 0u;
});

// ISO-2022-JP. The sets an escape sequence can choose; a two-byte set
// other than these two is read through the JIS X 0208 table, so that its
// bytes are never taken for markup and come back as they were.
enum Set : uint8_t { kAscii, kRoman, kKana, kJis0208, kJis0212 };

struct Escape {
  std::array<char, 4> bytes;
  uint8_t size;
  bool designates;  // ESC & @ announces a revision and chooses nothing
  Set set;
};

// Every escape sequence the codec keeps as one unit: ESC ( B, J, H, I;
// ESC $ @, A, B; ESC & @; ESC $ ( followed by any final byte.
constexpr int kShortEscapes = 8;
constexpr int kEscapeCount = kShortEscapes + (0x7F - 0x40);
constexpr std::array<Escape, kEscapeCount> kEscapes = [] {
  std::array<Escape, kEscapeCount> e{};
  e[0] = {{'\x1b', '(', 'B'}, 3, true, kAscii};
  e[1] = {{'\x1b', '(', 'J'}, 3, true, kRoman};
  e[2] = {{'\x1b', '(', 'H'}, 3, true, kRoman};
  e[3] = {{'\x1b', '(', 'I'}, 3, true, kKana};
  e[4] = {{'\x1b', '$', '@'}, 3, true, kJis0208};
  e[5] = {{'\x1b', '$', 'A'}, 3, true, kJis0208};
  e[6] = {{'\x1b', '$', 'B'}, 3, true, kJis0208};
  e[7] = {{'\x1b', '&', '@'}, 3, false, kAscii};
  for (int f = 0x40; f < 0x7F; ++f) {
    e[kShortEscapes + f - 0x40] = {{'\x1b', '$', '(', static_cast<char>(f)}, 4, true, f == 'D' ? kJis0212 : kJis0208};
  }
  return e;
}();
constexpr int kEscapeAscii = 0, kEscapeRoman = 1, kEscapeKana = 3, kEscape0208 = 6,
              kEscape0212 = kShortEscapes + 'D' - 0x40;

// The carriers of the ISO-2022-JP block: the escape sequences, the yen sign
// and overline of JIS-Roman (0x5C and 0x7E there), and a byte of a two-byte
// set left without its second (0x21-0x7E).
constexpr char16_t kYen = kIsoCarrierFirst + kEscapeCount;
constexpr char16_t kOverline = kYen + 1;
constexpr char16_t kOddFirst = kOverline + 1;
static_assert(kOddFirst + 94 <= kIsoCarrierFirst + kIsoCarrierCount);

constexpr bool IsPrintable(unsigned b) { return b >= 0x21 && b <= 0x7E; }

// The escape sequence at p, or -1.
int EscapeAt(const unsigned char* p, const unsigned char* const end) {
  if (end - p < 3 || p[0] != 0x1B) return -1;
  if (p[1] == '(') {
    switch (p[2]) {
      case 'B': return 0;
      case 'J': return 1;
      case 'H': return 2;
      case 'I': return 3;
      default: return -1;
    }
  }
  if (p[1] == '$') {
    if (p[2] >= '@' && p[2] <= 'B') return 4 + (p[2] - '@');
    if (p[2] == '(' && end - p >= 4 && p[3] >= 0x40 && p[3] < 0x7F) return kShortEscapes + (p[3] - 0x40);
    return -1;
  }
  return p[1] == '&' && p[2] == '@' ? 7 : -1;
}

size_t IsoCharLength(const unsigned char* p, const unsigned char* const end) {
  const int k = EscapeAt(p, end);
  return k < 0 ? 1 : kEscapes[static_cast<size_t>(k)].size;
}

// An ESC that begins no escape sequence is kept as the control it is; a
// rewrite must not put it before bytes that would make it one.
int IsoLoneLead(char16_t, char16_t unit) { return unit == 0x1B ? 0x1B : -1; }

constexpr ExtraBytes kIsoExtra([](char16_t u) {
  if (u >= kIsoCarrierFirst && u < kIsoCarrierFirst + kEscapeCount) return kEscapes[u - kIsoCarrierFirst].size - 1u;
  if (u < 0x80 || (u >= kIsoCarrierFirst && u < kIsoCarrierFirst + kIsoCarrierCount)) return 0u;
  const uint32_t code = kEucEncode[u];
  // Two bytes for a character of a two-byte set, one for the rest.
  return code >= 0x10000 || (code >= 0x100 && code >> 8 != 0x8E) ? 1u : 0u;
});

}  // namespace

std::u16string DecodeEucJp(std::string_view bytes, bool& lone_leads) {
  const auto* const end = reinterpret_cast<const unsigned char*>(bytes.data()) + bytes.size();
  bool alone = false;
  std::u16string out = DecodeBytes(bytes, [end, &alone](const unsigned char*& q, char16_t*& d) {
    const size_t length = EucCharLength(q, end);
    if (length == 1 && IsLead(*q)) alone = true;
    *d++ = EucUnit(q, length);
    q += length;
  });
  lone_leads = lone_leads || alone;
  return out;
}

char* EncodeEucJpInto(std::u16string_view text, char* dst, int64_t& unencodable) {
  const char16_t* p = text.data();
  return Convert(p, p + text.size(), dst, dst + 3 * text.size(), NarrowBlock,
                 [&unencodable](const char16_t*& q, char*& d) {
                   const uint32_t code = kEucEncode[*q++];
                   if (code == 0) {
                     *d++ = '?';
                     ++unencodable;
                   } else if (code >= 0x10000) {
                     d[0] = static_cast<char>(code >> 16);
                     d[1] = static_cast<char>(code >> 8);
                     d[2] = static_cast<char>(code);
                     d += 3;
                   } else if (code >= 0x100) {
                     d[0] = static_cast<char>(code >> 8);
                     d[1] = static_cast<char>(code);
                     d += 2;
                   } else {
                     *d++ = static_cast<char>(code);
                   }
                 });
}

int64_t EucJpByteLength(std::u16string_view text) {
  return CountBytes(text.data(), text.data() + text.size(), kEucExtra);
}

bool IsValidEucJpWithMultiByte(std::string_view bytes) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  bool multi = false;
  const bool valid = WalkNonAscii(p, p + bytes.size(), [&multi, end = p + bytes.size()](const unsigned char* q) {
    const size_t length = EucCharLength(q, end);
    // A character the tables know, not a carrier.
    const char16_t unit = EucUnit(q, length);
    multi = true;
    return length == 1 || (unit >= 0xD800 && unit < kIsoCarrierFirst) ? size_t{0} : length;
  });
  return valid && multi;
}

const LeadRules kEucJpRules{EucLoneLead, EucCharLength};

std::u16string DecodeIso2022Jp(std::string_view bytes, bool& lone_escapes) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const unsigned char* const end = p + bytes.size();
  std::u16string out;
  // Never more units than bytes.
  out.resize_and_overwrite(bytes.size(), [&](char16_t* const begin, size_t) {
    char16_t* d = begin;
    Set set = kAscii;
    bool shifted = false;  // after SO, until SI: katakana
    while (p < end) {
      const unsigned b = *p;
      if (b == 0x1B) {
        const int k = EscapeAt(p, end);
        if (k >= 0) {
          const Escape& e = kEscapes[static_cast<size_t>(k)];
          *d++ = static_cast<char16_t>(kIsoCarrierFirst + k);
          p += e.size;
          if (e.designates) set = e.set;
          continue;
        }
        lone_escapes = true;
      }
      if (b >= 0x80) {
        *d++ = kEucSingleDecode[b];
        ++p;
        continue;
      }
      if (!IsPrintable(b)) {
        if (b == 0x0E) shifted = true;
        if (b == 0x0F) shifted = false;
        *d++ = static_cast<char16_t>(b);
        ++p;
        continue;
      }
      if (shifted || set == kKana) {
        *d++ = b <= 0x5F ? kEucKanaDecode[b - 0x21] : static_cast<char16_t>(b);
        ++p;
      } else if (set == kAscii) {
        *d++ = static_cast<char16_t>(b);
        ++p;
      } else if (set == kRoman) {
        *d++ = b == 0x5C ? kYen : b == 0x7E ? kOverline : static_cast<char16_t>(b);
        ++p;
      } else if (p + 1 < end && IsPrintable(p[1])) {
        const size_t i = RowIndex(b | 0x80, p[1] | 0x80);
        *d++ = set == kJis0212 ? kEucTripleDecode[i] : kEucPairDecode[i];
        p += 2;
      } else {
        *d++ = static_cast<char16_t>(kOddFirst + (b - 0x21));
        ++p;
      }
    }
    return static_cast<size_t>(d - begin);
  });
  return out;
}

char* EncodeIso2022JpInto(PageEncoder::IsoState& st, std::u16string_view text, char* d, int64_t& unencodable) {
  const auto escape = [&st, &d](int k) {
    const Escape& e = kEscapes[static_cast<size_t>(k)];
    std::copy_n(e.bytes.data(), e.size, d);
    d += e.size;
    if (e.designates) {
      st.set = e.set;
      st.escape = static_cast<uint8_t>(k);
    }
    st.open = false;
  };
  const auto unshift = [&st, &d] {
    if (!st.shifted) return;
    *d++ = 0x0F;
    st.shifted = false;
  };
  // A byte of a two-byte set. After a byte still waiting for its second
  // (which only a rewrite puts here), the set is chosen again, so that the
  // two are not read as one character.
  const auto two_byte = [&](Set set, int escape_for_set) {
    unshift();
    if (st.set != set) {
      escape(escape_for_set);
    } else if (st.open) {
      escape(st.escape);
    }
  };
  const auto ascii = [&](char16_t u) {
    if (!(st.shifted && u >= 0x60)) {
      unshift();
      const bool fits =
          st.set == kAscii || (st.set == kRoman && u != 0x5C && u != 0x7E) || (st.set == kKana && u >= 0x60);
      if (!fits) escape(kEscapeAscii);
    }
    *d++ = static_cast<char>(u);
    st.open = false;
  };
  for (const char16_t u : text) {
    if (u < 0x80) {
      if (IsPrintable(u)) {
        ascii(u);
        continue;
      }
      if (u == 0x0E) st.shifted = true;
      if (u == 0x0F) st.shifted = false;
      *d++ = static_cast<char>(u);
      st.open = false;
      continue;
    }
    if (u >= kIsoCarrierFirst && u < kOddFirst + 94) {
      if (u < kYen) {
        escape(u - kIsoCarrierFirst);
      } else if (u < kOddFirst) {
        unshift();
        if (st.set != kRoman) escape(kEscapeRoman);
        *d++ = u == kYen ? '\x5C' : '\x7E';
        st.open = false;
      } else {
        two_byte(st.set == kJis0212 ? kJis0212 : kJis0208, kEscape0208);
        *d++ = static_cast<char>(0x21 + (u - kOddFirst));
        st.open = true;
      }
      continue;
    }
    const uint32_t code = u < kIsoCarrierFirst || u >= kIsoCarrierFirst + kIsoCarrierCount ? kEucEncode[u] : 0;
    if (code == 0) {
      ++unencodable;
      ascii(u'?');
    } else if (code < 0x100) {
      // A byte that is not 7-bit, as the page had it.
      *d++ = static_cast<char>(code);
      st.open = false;
    } else if (code >> 8 == 0x8E) {
      if (!st.shifted && st.set != kKana) escape(kEscapeKana);
      *d++ = static_cast<char>(code & 0x7F);
      st.open = false;
    } else {
      if (code >= 0x10000) {
        two_byte(kJis0212, kEscape0212);
      } else {
        two_byte(kJis0208, kEscape0208);
      }
      d[0] = static_cast<char>((code >> 8) & 0x7F);
      d[1] = static_cast<char>(code & 0x7F);
      d += 2;
    }
  }
  return d;
}

int64_t Iso2022JpByteLength(std::u16string_view text) {
  return CountBytes(text.data(), text.data() + text.size(), kIsoExtra);
}

bool IsJisDesignation(const unsigned char* p, const unsigned char* end) {
  const int k = EscapeAt(p, end);
  return k == kEscapeRoman || k == kEscapeKana || k == 4 || k == kEscape0208 || k == kEscape0212;
}

const LeadRules kIso2022JpRules{IsoLoneLead, IsoCharLength};

}  // namespace zempral::codecs
