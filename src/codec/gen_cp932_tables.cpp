// Build-time tool: asks the platform's iconv how every CP932 byte and lead/trail
// pair decodes and writes the codec's lookup tables as C++ arrays.
//
// A decode counts as canonical only when iconv encodes the code point back to the
// very same bytes. Every other sequence (duplicate mappings, unassigned pairs,
// bytes that decode to nothing) gets a "carrier" unit of its own: a lone surrogate,
// or once those run out a private-use unit above the user-defined area. Carriers
// never equal ASCII or any canonical decode, and encode back to their bytes.
//
// Usage: zempral_gen_cp932 <output .inc file>. Exits non-zero with a message
// when iconv has no CP932 or the tables come out other than expected.
#include <array>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "src/codec/gen_tables.h"

namespace zempral {
namespace {

using gen::Fail;
using gen::IsSurrogate;
using gen::WriteArray;

constexpr int kLeadCount = 60;           // 0x81-0x9F and 0xE0-0xFC
constexpr int kTrailSpan = 0xFD - 0x40;  // trail bytes 0x40-0xFC, 0x7F included as a hole
constexpr char16_t kUserAreaLast = 0xE757;

bool IsLead(int b) { return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC); }
bool IsTrail(int b) { return b >= 0x40 && b <= 0xFC && b != 0x7F; }

// CP932 <-> UTF-32LE.
class Cp932Oracle : public gen::IconvOracle {
 public:
  Cp932Oracle() : IconvOracle({"CP932", "WINDOWS-31J"}) {}
};

struct Tables {
  std::array<char16_t, 256> single_decode{};
  std::array<int8_t, 256> lead_slot{};
  std::vector<char16_t> pair_decode = std::vector<char16_t>(kLeadCount * kTrailSpan, 0);
  std::vector<uint16_t> encode = std::vector<uint16_t>(0x10000, 0);  // byte, or lead<<8|trail; 0 = none
  int canonical = 0;
  int carriers = 0;
  int duplicates_nec_row13 = 0;  // 0x8740-0x879C
  int duplicates_ibm_nec = 0;    // 0xED40-0xEEFC
  int duplicates_ibm = 0;        // 0xFA40-0xFC4B
  int unassigned = 0;
};

// Hands out carrier units: lone surrogates first, then private-use units above
// the user-defined area.
class CarrierPool {
 public:
  char16_t Next() {
    if (next_ == 0xE000) next_ = kUserAreaLast + 1;
    if (next_ > 0xF8FF) Fail("more undecodable sequences than carrier units");
    return static_cast<char16_t>(next_++);
  }

 private:
  uint32_t next_ = 0xD800;
};

// Gives the sequence `code` (a byte, or lead<<8|trail) a carrier unit of its own.
char16_t AddCarrier(CarrierPool& pool, Tables& tables, uint16_t code) {
  char16_t carrier = pool.Next();
  tables.encode[carrier] = code;
  ++tables.carriers;
  return carrier;
}

enum class Kind { kCanonical, kDuplicate, kUndecodable };

// Decides how `bytes` (one byte, or a lead/trail pair) decode and records the
// encode direction. Returns the unit; `kind` says whether it is canonical, a
// duplicate (iconv decodes it to a code point that encodes to other bytes) or
// something iconv cannot decode at all.
char16_t Classify(Cp932Oracle& oracle, CarrierPool& pool, Tables& tables, const std::string& bytes, Kind* kind) {
  *kind = Kind::kUndecodable;
  uint16_t code =
      bytes.size() == 1
          ? static_cast<unsigned char>(bytes[0])
          : static_cast<uint16_t>((static_cast<unsigned char>(bytes[0]) << 8) | static_cast<unsigned char>(bytes[1]));
  std::optional<char32_t> c = oracle.Decode(bytes);
  if (c && *c >= 0x80 && *c <= 0xFFFF && !IsSurrogate(*c)) {
    if (oracle.Encode(*c) == bytes) {
      if (tables.encode[*c] != 0) Fail("two byte sequences claim the same code point");
      tables.encode[*c] = code;
      ++tables.canonical;
      *kind = Kind::kCanonical;
      return static_cast<char16_t>(*c);
    }
    *kind = Kind::kDuplicate;
  } else if (c && bytes.size() == 2) {
    Fail("a pair decodes to ASCII, a surrogate or beyond the BMP");
  }
  return AddCarrier(pool, tables, code);
}

Tables Build() {
  Cp932Oracle oracle;
  CarrierPool pool;
  Tables tables;
  Kind kind = Kind::kUndecodable;

  for (int b = 0; b < 0x80; ++b) {
    std::string s(1, static_cast<char>(b));
    if (oracle.Decode(s) != static_cast<char32_t>(b) || oracle.Encode(b) != s)
      Fail("iconv CP932 does not keep ASCII as is");
    tables.single_decode[b] = static_cast<char16_t>(b);
    tables.encode[b] = static_cast<uint16_t>(b);
  }
  for (int b = 0x80; b < 0x100; ++b) {
    std::string s(1, static_cast<char>(b));
    // A lead byte standing alone is never a character, whatever iconv says.
    tables.single_decode[b] =
        IsLead(b) ? AddCarrier(pool, tables, static_cast<uint16_t>(b)) : Classify(oracle, pool, tables, s, &kind);
    if (kind == Kind::kDuplicate) Fail("a single byte decodes to a code point that encodes otherwise");
  }

  int slot = 0;
  tables.lead_slot.fill(-1);
  for (int lead = 0x81; lead <= 0xFC; ++lead) {
    if (!IsLead(lead)) continue;
    tables.lead_slot[lead] = static_cast<int8_t>(slot);
    for (int trail = 0x40; trail <= 0xFC; ++trail) {
      if (!IsTrail(trail)) continue;
      std::string s{static_cast<char>(lead), static_cast<char>(trail)};
      tables.pair_decode[slot * kTrailSpan + (trail - 0x40)] = Classify(oracle, pool, tables, s, &kind);
      int code = (lead << 8) | trail;
      if (kind == Kind::kDuplicate) {
        if (code >= 0x8740 && code <= 0x879C)
          ++tables.duplicates_nec_row13;
        else if (code >= 0xED40 && code <= 0xEEFC)
          ++tables.duplicates_ibm_nec;
        else if (code >= 0xFA40 && code <= 0xFC4B)
          ++tables.duplicates_ibm;
        else
          Fail("a duplicate mapping outside the three known blocks at " + std::to_string(code));
      } else if (kind == Kind::kUndecodable) {
        ++tables.unassigned;
      }
    }
    ++slot;
  }

  // CP932 as Windows ships it has 9 + 374 + 15 duplicate pairs; a different
  // count means this iconv's table is not the one the codec is written for.
  if (tables.duplicates_nec_row13 != 9 || tables.duplicates_ibm_nec != 374 || tables.duplicates_ibm != 15) {
    Fail("unexpected duplicate counts " + std::to_string(tables.duplicates_nec_row13) + " / " +
         std::to_string(tables.duplicates_ibm_nec) + " / " + std::to_string(tables.duplicates_ibm) +
         " (expected 9 / 374 / 15)");
  }
  if (oracle.Decode("\xF0\x40") != 0xE000 || oracle.Decode("\xF9\xFC") != kUserAreaLast) {
    Fail("iconv does not map the user-defined area to U+E000-U+E757");
  }
  return tables;
}

void Write(const Tables& tables, std::ofstream& out) {
  out << "// Generated by zempral_gen_cp932 from the platform's iconv. Do not edit.\n"
      << "// " << tables.canonical << " canonical non-ASCII characters, " << tables.carriers << " carrier units ("
      << tables.duplicates_nec_row13 + tables.duplicates_ibm_nec + tables.duplicates_ibm << " duplicate pairs, "
      << tables.unassigned << " unassigned pairs, the rest lone bytes).\n\n";
  out << "inline constexpr int kCp932TrailSpan = " << kTrailSpan << ";\n";
  out << "inline constexpr int kCp932DuplicatePairs = "
      << tables.duplicates_nec_row13 + tables.duplicates_ibm_nec + tables.duplicates_ibm << ";\n\n";
  WriteArray(out, "char16_t", "kCp932SingleDecode", tables.single_decode);
  WriteArray(out, "int8_t", "kCp932LeadSlot", tables.lead_slot);
  WriteArray(out, "char16_t", "kCp932PairDecode", tables.pair_decode);
  WriteArray(out, "uint16_t", "kCp932Encode", tables.encode);
}

}  // namespace
}  // namespace zempral

int main(int argc, char** argv) {
  return zempral::gen::GeneratorMain(argc, argv, "zempral_gen_cp932",
                                     [](std::ofstream& out) { zempral::Write(zempral::Build(), out); });
}
