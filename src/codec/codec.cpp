// CP932 <-> 16-bit text through the tables zempral_gen_cp932 builds from iconv.
//
// Markup is mostly ASCII, so each direction handles ASCII sixteen characters
// at a time (with SSE2 where the processor has it, eight-byte words
// otherwise) and looks up only the characters in between. Only units that
// some decode produces are encoded; a code point iconv would write as bytes
// that decode to something else (U+00A5 as 0x5C) becomes '?', which keeps
// every encoded string decoding back to the text it came from.
#include "codec/codec.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <vector>

#include "codec/codec_blocks.h"
#include "codec/page_codecs.h"
#include "tokens/large_buffer.h"
#include "tokens/parallel.h"

namespace zempral {
namespace {

using namespace codec_blocks;

#include "cp932_tables.inc"

constexpr bool IsTrail(unsigned char b) { return b >= 0x40 && b <= 0xFC && b != 0x7F; }

// The unit of every lead byte and trail byte pair, indexed by the two bytes
// (0 where they are not a pair; no pair decodes to 0): one lookup a pair.
struct PairUnits {
  char16_t units[65536] = {};
  constexpr PairUnits() {
    for (int lead = 0; lead < 256; ++lead) {
      const int slot = kCp932LeadSlot[lead];
      if (slot < 0) continue;
      for (int trail = 0; trail < 256; ++trail) {
        if (IsTrail(static_cast<unsigned char>(trail)))
          units[lead << 8 | trail] = kCp932PairDecode[slot * kCp932TrailSpan + (trail - 0x40)];
      }
    }
  }
  constexpr bool NoPairIsZero() const {
    for (int lead = 0; lead < 256; ++lead) {
      for (int trail = 0; trail < 256; ++trail) {
        if (kCp932LeadSlot[lead] >= 0 && IsTrail(static_cast<unsigned char>(trail)) && units[lead << 8 | trail] == 0)
          return false;
      }
    }
    return true;
  }
};
constexpr PairUnits kPairUnits;
static_assert(kPairUnits.NoPairIsZero());

// Bit u set when unit u encodes as two bytes: 8 KiB, small enough to stay in
// the first-level cache while a page's length is counted.
struct PairBits {
  uint64_t words[65536 / 64] = {};
  constexpr PairBits() {
    for (size_t u = 0; u < 65536; ++u) {
      if (kCp932Encode[u] >= 0x100) words[u / 64] |= uint64_t{1} << (u % 64);
    }
  }
  bool operator[](char16_t u) const { return ((words[u / 64] >> (u % 64)) & 1) != 0; }
};
constexpr PairBits kEncodesAsPair;

// The unit of the pair that starts at q, or 0 when no pair does.
char16_t PairAt(const unsigned char* q, const unsigned char* const end) {
  return q + 1 < end ? kPairUnits.units[*q << 8 | q[1]] : char16_t{0};
}

// Whether each byte is a lead byte. A lead byte and a trail byte after it
// always make a pair (no pair decodes to 0), so a pair is told from the two
// bytes without the unit table.
struct LeadBytes {
  bool lead[256] = {};
  constexpr LeadBytes() {
    for (int b = 0; b < 256; ++b) lead[b] = kCp932LeadSlot[b] >= 0;
  }
};
constexpr LeadBytes kLeadBytes;

// Decodes [p, end) to dst, writing nothing at or past dst_end; sets `lone`
// when a lead byte decodes alone.
char16_t* DecodeInto(const unsigned char* p, const unsigned char* const end, char16_t* dst, char16_t* const dst_end,
                     bool& lone) {
  bool alone = false;
  dst = Convert(p, end, dst, dst_end, WidenBlock, [end, &alone](const unsigned char*& q, char16_t*& d) {
    const char16_t pair = PairAt(q, end);
    if (pair != 0) {
      *d++ = pair;
      q += 2;
    } else {
      alone |= kLeadBytes.lead[*q];
      *d++ = kCp932SingleDecode[*q++];
    }
  });
  lone = lone || alone;
  return dst;
}

// How many two-byte characters the decode of [p, end) reads.
// It reads the bytes as the decode does: ASCII a block at a time.
size_t PairCount(const unsigned char* p, const unsigned char* const end) {
  size_t pairs = 0;
  WalkNonAscii(p, end, [&pairs, end](const unsigned char* q) {
    const bool pair = q + 1 < end && kLeadBytes.lead[*q] && IsTrail(q[1]);
    pairs += pair ? 1 : 0;
    return pair ? size_t{2} : size_t{1};
  });
  return pairs;
}

// A byte below 0x40 is never the second byte of a pair: a character starts
// there whatever comes before it. The first at or after `from`, or `end`.
const unsigned char* CharacterStart(const unsigned char* from, const unsigned char* const end) {
#if defined(__SSE2__)
  // Sixteen bytes at a time: below 0x40 is at least 0 and less than 0x40 as
  // a signed byte.
  const __m128i limit = _mm_set1_epi8(0x40);
  const __m128i minus_one = _mm_set1_epi8(-1);
  for (; end - from >= static_cast<ptrdiff_t>(kBlock); from += kBlock) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from));
    const __m128i below = _mm_and_si128(_mm_cmplt_epi8(v, limit), _mm_cmpgt_epi8(v, minus_one));
    const auto mask = static_cast<unsigned>(_mm_movemask_epi8(below));
    if (mask != 0) return from + std::countr_zero(mask);
  }
#endif
  while (from < end && *from >= 0x40) ++from;
  return from;
}

// DecodeInto that hands the input's pages back to the system as it goes,
// a megabyte or so at a time, for input that is not read again.
char16_t* DecodeReleasing(const unsigned char* p, const unsigned char* const end, char16_t* dst,
                          char16_t* const dst_end, bool& lone) {
  constexpr size_t kSlice = size_t{1} << 20;
  while (p < end) {
    const unsigned char* stop = CharacterStart(p + std::min(kSlice, static_cast<size_t>(end - p)), end);
    dst = DecodeInto(p, stop, dst, dst_end, lone);
    ReleasePages(const_cast<unsigned char*>(p), static_cast<size_t>(stop - p));
    p = stop;
  }
  return dst;
}

// A page decoded on several threads has at least this many bytes a part
// (so it takes two parts from 4 MB on).
constexpr size_t kPartBytes = size_t{1} << 21;

std::u16string Decode(const unsigned char* const input, const size_t n, int threads, bool release, bool& lone) {
  const auto decode = release ? DecodeReleasing : DecodeInto;
  std::u16string out;
  // Never more units than bytes, and the output never runs ahead of the
  // input. The buffer is written without being cleared first, and only what
  // the decode wrote is kept.
  out.resize_and_overwrite(n, [&](char16_t* const begin, size_t size) {
    const size_t parts = std::min<size_t>(static_cast<size_t>(std::max(threads, 1)), n / kPartBytes);
    if (parts <= 1) {
      // The output is written from its start, so only the huge pages it
      // reaches are taken, the last perhaps in part.
      AdviseLargeBuffer(begin, size * sizeof(char16_t));
      return static_cast<size_t>(decode(input, input + n, begin, begin + n, lone) - begin);
    }
    // Parts begin where a character must, so each part decodes on its own
    // as it would within the whole. Each part's length is counted first, so
    // that it is decoded straight to its place.
    std::vector<size_t> cut(parts + 1, n);
    cut[0] = 0;
    for (size_t k = 1; k < parts; ++k) {
      cut[k] = static_cast<size_t>(CharacterStart(input + std::max(cut[k - 1], k * (n / parts)), input + n) - input);
    }
    std::vector<size_t> place(parts + 1, 0);
    RunParts(parts,
             [&](size_t k) { place[k + 1] = (cut[k + 1] - cut[k]) - PairCount(input + cut[k], input + cut[k + 1]); });
    for (size_t k = 1; k <= parts; ++k) place[k] += place[k - 1];
    AdviseLargeBuffer(begin, place[parts] * sizeof(char16_t));
    std::vector<char> lone_in(parts, 0);
    RunParts(parts, [&](size_t k) {
      bool part_lone = false;
      decode(input + cut[k], input + cut[k + 1], begin + place[k], begin + place[k + 1], part_lone);
      lone_in[k] = part_lone;
    });
    lone = lone || std::ranges::find(lone_in, 1) != lone_in.end();
    return place[parts];
  });
  return out;
}

}  // namespace

std::u16string DecodeAnsi(std::string_view bytes, int threads) {
  bool lone = false;
  return Decode(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), threads, false, lone);
}

std::u16string DecodeOwnedAnsi(std::string&& bytes, int threads) {
  bool lone = false;
  return codecs::DecodeCp932(std::move(bytes), threads, lone);
}

namespace codecs {

std::u16string DecodeCp932(std::string&& bytes, int threads, bool& lone_leads) {
  std::string owned = std::move(bytes);
  return Decode(reinterpret_cast<const unsigned char*>(owned.data()), owned.size(), threads, true, lone_leads);
}

namespace {

int Cp932LoneLead(char16_t, char16_t unit) {
  const uint16_t code = kCp932Encode[unit];
  return code < 0x100 && kLeadBytes.lead[code] ? code : -1;
}

size_t Cp932CharLength(const unsigned char* p, const unsigned char* const end) {
  return kLeadBytes.lead[*p] && p + 1 < end && IsTrail(p[1]) ? 2 : 1;
}

}  // namespace

const LeadRules kCp932Rules{Cp932LoneLead, Cp932CharLength};

}  // namespace codecs

char* EncodeAnsiInto(std::u16string_view text, char* dst, int64_t* unencodable) {
  const char16_t* p = text.data();
  int64_t missing = 0;
  dst = Convert(p, p + text.size(), dst, dst + 2 * text.size(), NarrowBlock, [&missing](const char16_t*& q, char*& d) {
    const uint16_t code = kCp932Encode[*q++];
    if (code == 0) {
      *d++ = '?';
      ++missing;
      return;
    }
    // One byte or two without a branch between them: the second byte is
    // written either way, into room the output has for two bytes a unit.
    const bool pair = code >= 0x100;
    d[0] = static_cast<char>(pair ? code >> 8 : code);
    d[1] = static_cast<char>(code & 0xFF);
    d += pair ? 2 : 1;
  });
  if (unencodable != nullptr) *unencodable += missing;
  return dst;
}

std::string EncodeAnsi(std::u16string_view text, int64_t* unencodable, int threads) {
  std::string out;
  if (unencodable != nullptr) *unencodable = 0;
  // A text encoded on several threads has at least this many units a part.
  constexpr size_t kPartUnits = size_t{1} << 20;
  const size_t parts = std::min<size_t>(static_cast<size_t>(std::max(threads, 1)), text.size() / kPartUnits);
  if (parts <= 1) {
    // At most two bytes a unit. Pages of the buffer past the output are
    // never touched, so they cost address space, not memory, even advised.
    out.resize_and_overwrite(2 * text.size(), [text, unencodable](char* const begin, size_t size) {
      AdviseLargeBuffer(begin, size);
      return static_cast<size_t>(EncodeAnsiInto(text, begin, unencodable) - begin);
    });
    return out;
  }
  // Each part's length is counted first, so that it is encoded straight to
  // its place. A character may write one byte past its own, which the next
  // part may have written already: each part's last unit is encoded apart,
  // once every part is done, and copied to its place.
  std::vector<size_t> cut(parts + 1);
  for (size_t k = 0; k <= parts; ++k) cut[k] = text.size() / parts * k;
  cut[parts] = text.size();
  std::vector<size_t> place(parts + 1, 0);
  RunParts(parts, [&](size_t k) {
    place[k + 1] = static_cast<size_t>(AnsiByteLength(text.substr(cut[k], cut[k + 1] - cut[k])));
  });
  for (size_t k = 1; k <= parts; ++k) place[k] += place[k - 1];
  std::vector<int64_t> missing(parts, 0);
  struct LastUnit {
    char bytes[2];
    size_t size;
  };
  std::vector<LastUnit> lasts(parts);
  out.resize_and_overwrite(place[parts], [&](char* const begin, size_t) {
    AdviseLargeBuffer(begin, place[parts]);
    RunParts(parts, [&](size_t k) {
      EncodeAnsiInto(text.substr(cut[k], cut[k + 1] - 1 - cut[k]), begin + place[k], &missing[k]);
      LastUnit& last = lasts[k];
      const char* const end = EncodeAnsiInto(text.substr(cut[k + 1] - 1, 1), last.bytes, &missing[k]);
      last.size = static_cast<size_t>(end - last.bytes);
    });
    for (size_t k = 0; k < parts; ++k) std::memcpy(begin + place[k + 1] - lasts[k].size, lasts[k].bytes, lasts[k].size);
    return place[parts];
  });
  if (unencodable != nullptr) {
    for (const int64_t m : missing) *unencodable += m;
  }
  return out;
}

int64_t AnsiByteLength(std::u16string_view text) {
  // One byte a unit, plus one more for each unit that encodes as a pair.
  int64_t pairs = 0;
  const char16_t* p = text.data();
  const char16_t* end = p + text.size();
  while (static_cast<size_t>(end - p) >= kBlock) {
    // A block with any non-ASCII unit looks all of them up: sixteen cached
    // reads cost less than a mispredicted loop over the set bits.
    if (NonAsciiUnits(p) != 0) {
      for (size_t i = 0; i < kBlock; ++i) pairs += kEncodesAsPair[p[i]];
    }
    p += kBlock;
  }
  for (; p < end; ++p) pairs += kEncodesAsPair[*p];
  return static_cast<int64_t>(text.size()) + pairs;
}

}  // namespace zempral
