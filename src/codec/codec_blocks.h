// The ASCII fast paths the page codecs share: sixteen bytes or units at a
// time, with SSE2 where the processor has it and eight-byte words otherwise.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace zempral::codec_blocks {

constexpr size_t kBlock = 16;

#if defined(__SSE2__)

// Bit k set when byte k of the block is not ASCII.
inline unsigned NonAsciiBytes(const unsigned char* p) {
  return static_cast<unsigned>(_mm_movemask_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p))));
}

// Bit k set when byte k of the block is not ASCII; the block's sixteen bytes
// are widened to units at dst.
inline unsigned WidenBlock(const unsigned char* p, char16_t* dst) {
  const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  const __m128i zero = _mm_setzero_si128();
  _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), _mm_unpacklo_epi8(v, zero));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 8), _mm_unpackhi_epi8(v, zero));
  return static_cast<unsigned>(_mm_movemask_epi8(v));
}

// Bit k set when unit k of the block (lo: units 0-7, hi: units 8-15) is not
// ASCII. SSE2 has no unsigned 16-bit comparison, so the high bits are tested.
inline unsigned NonAsciiMask(__m128i lo, __m128i hi) {
  const __m128i high_bits = _mm_set1_epi16(static_cast<short>(0xFF80));
  const __m128i zero = _mm_setzero_si128();
  const __m128i ascii_lo = _mm_cmpeq_epi16(_mm_and_si128(lo, high_bits), zero);
  const __m128i ascii_hi = _mm_cmpeq_epi16(_mm_and_si128(hi, high_bits), zero);
  return ~static_cast<unsigned>(_mm_movemask_epi8(_mm_packs_epi16(ascii_lo, ascii_hi))) & 0xFFFFu;
}

// The same mask; the units are narrowed to bytes at dst (non-ASCII ones to
// some byte that the caller overwrites).
inline unsigned NarrowBlock(const char16_t* p, char* dst) {
  const __m128i lo = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  const __m128i hi = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 8));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), _mm_packus_epi16(lo, hi));
  return NonAsciiMask(lo, hi);
}

inline unsigned NonAsciiUnits(const char16_t* p) {
  return NonAsciiMask(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)),
                      _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 8)));
}

#else

inline uint64_t Load8(const void* p) {
  uint64_t w;
  std::memcpy(&w, p, sizeof w);
  return w;
}

// The same block operations on eight-byte words, for processors without SSE2.
template <typename From>
inline unsigned NonAsciiMask(const From* p) {
  unsigned mask = 0;
  for (size_t i = 0; i < kBlock; ++i) mask |= static_cast<unsigned>(p[i] >= 0x80) << i;
  return mask;
}

inline unsigned NonAsciiBytes(const unsigned char* p) {
  if (((Load8(p) | Load8(p + 8)) & 0x8080808080808080ull) == 0) return 0;
  return NonAsciiMask(p);
}

inline unsigned WidenBlock(const unsigned char* p, char16_t* dst) {
  if (((Load8(p) | Load8(p + 8)) & 0x8080808080808080ull) == 0) {
    for (size_t i = 0; i < kBlock; ++i) dst[i] = p[i];
    return 0;
  }
  for (size_t i = 0; i < kBlock; ++i) dst[i] = p[i];
  return NonAsciiMask(p);
}

inline unsigned NonAsciiUnits(const char16_t* p) {
  if (((Load8(p) | Load8(p + 4) | Load8(p + 8) | Load8(p + 12)) & 0xFF80FF80FF80FF80ull) == 0) return 0;
  return NonAsciiMask(p);
}

inline unsigned NarrowBlock(const char16_t* p, char* dst) {
  for (size_t i = 0; i < kBlock; ++i) dst[i] = static_cast<char>(p[i]);
  return NonAsciiUnits(p);
}

#endif

// Converts [p, end) to dst: ASCII a block at a time through `block` (which
// writes a whole block and returns its non-ASCII mask), everything else a
// character at a time through `other` (which advances p and dst). A whole
// block is written only where it fits before dst_end.
template <typename From, typename To, typename Block, typename Other>
To* Convert(const From* p, const From* const end, To* dst, To* const dst_end, Block block, Other other) {
  while (p < end) {
    if (static_cast<size_t>(end - p) >= kBlock && static_cast<size_t>(dst_end - dst) >= kBlock) {
      const unsigned mask = block(p, dst);
      if (mask == 0) {
        p += kBlock;
        dst += kBlock;
        continue;
      }
      const size_t run = static_cast<size_t>(std::countr_zero(mask));
      p += run;
      dst += run;
    } else if (*p < 0x80) {
      *dst++ = static_cast<To>(*p++);
      continue;
    }
    while (p < end && *p >= 0x80) other(p, dst);
  }
  return dst;
}

// Walks the characters of [p, end) that do not begin with an ASCII byte
// (ASCII a block at a time): `step` gets each one's start and returns its
// length, or 0 to stop the walk. Returns whether the walk reached the end.
template <typename Step>
bool WalkNonAscii(const unsigned char* p, const unsigned char* const end, Step step) {
  while (p < end) {
    if (static_cast<size_t>(end - p) >= kBlock) {
      const unsigned mask = NonAsciiBytes(p);
      if (mask == 0) {
        p += kBlock;
        continue;
      }
      p += std::countr_zero(mask);
    } else if (*p < 0x80) {
      ++p;
      continue;
    }
    while (p < end && *p >= 0x80) {
      const size_t length = step(p);
      if (length == 0) return false;
      p += length;
    }
  }
  return true;
}

// Decodes bytes whose ASCII decodes to itself: ASCII a block at a time,
// every other character through `other`(q, d), which advances both. Never
// more units than bytes.
template <typename Other>
std::u16string DecodeBytes(std::string_view bytes, Other other) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  std::u16string out;
  // The count is the bytes', not the argument the callback gets: some
  // standard libraries hand it the string's new capacity, which may be more.
  const size_t size = bytes.size();
  out.resize_and_overwrite(size, [&](char16_t* const begin, size_t) {
    return static_cast<size_t>(Convert(p, p + size, begin, begin + size, WidenBlock, other) - begin);
  });
  return out;
}

// How many bytes beyond the first each unit encodes to (0 to 3), two bits a
// unit: 16 KiB, which stays in the cache while a page's length is counted.
struct ExtraBytes {
  uint64_t words[65536 / 32] = {};
  template <typename ExtraOf>
  constexpr explicit ExtraBytes(ExtraOf extra_of) {
    for (size_t u = 0; u < 65536; ++u)
      words[u / 32] |= static_cast<uint64_t>(extra_of(static_cast<char16_t>(u)) & 3) << (u % 32 * 2);
  }
  unsigned operator[](char16_t u) const { return static_cast<unsigned>(words[u / 32] >> (u % 32 * 2)) & 3; }
};

// The byte count of text by such a table: one byte a unit and the extra
// bytes of the units beyond ASCII, whole ASCII blocks passed over at once.
inline int64_t CountBytes(const char16_t* p, const char16_t* const end, const ExtraBytes& extra) {
  int64_t total = end - p;
  while (static_cast<size_t>(end - p) >= kBlock) {
    if (NonAsciiUnits(p) != 0) {
      for (size_t i = 0; i < kBlock; ++i) total += extra[p[i]];
    }
    p += kBlock;
  }
  for (; p < end; ++p) total += extra[*p];
  return total;
}

}  // namespace zempral::codec_blocks
