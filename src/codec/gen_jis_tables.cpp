// Build-time tool: asks the platform's iconv how every EUC-JP byte, pair
// (JIS X 0208, A1-FE A1-FE), half-width katakana (8E A1-DF) and triple
// (JIS X 0212, 8F A1-FE A1-FE) decodes, and writes the lookup tables of the
// EUC-JP codec as C++ arrays. The ISO-2022-JP codec reads the same sets
// (its bytes are these with the high bit clear) through the same tables.
//
// As for CP932, a decode is canonical only when iconv encodes the code point
// back to the very same bytes. Every other sequence (lone bytes, unassigned
// pairs and triples) gets a carrier unit of its own: a lone surrogate, or
// once those run out a private-use unit. After
// them comes a block of carriers for what only ISO-2022-JP has (escape
// sequences, bytes left over in a two-byte set, the yen and overline of
// JIS-Roman).
//
// Usage: zempral_gen_jis <output .inc file>. Exits non-zero with a message
// when iconv has no EUC-JP or the tables come out other than expected.
#include <array>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "src/codec/gen_tables.h"

namespace zempral {
namespace {

using gen::Fail;
using gen::WriteArray;

constexpr int kRow = 94;                     // bytes A1-FE
constexpr int kKanaCount = 0xDF - 0xA1 + 1;  // 8E A1-DF
constexpr int kIsoCarrierCount = 256;

bool IsLead(int b) { return b == 0x8E || b == 0x8F || (b >= 0xA1 && b <= 0xFE); }

struct Tables {
  std::array<char16_t, 256> single_decode{};
  std::vector<char16_t> pair_decode = std::vector<char16_t>(kRow * kRow, 0);
  std::vector<char16_t> kana_decode = std::vector<char16_t>(kKanaCount, 0);
  std::vector<char16_t> triple_decode = std::vector<char16_t>(kRow * kRow, 0);
  // The bytes of each unit as one number (byte, b1<<8|b2 or 0x8F<<16|b1<<8|b2); 0 = none.
  std::vector<uint32_t> encode = std::vector<uint32_t>(0x10000, 0);
  char16_t iso_first = 0;
  int canonical = 0;
  int carriers = 0;
  int unassigned_pairs = 0;
  int unassigned_triples = 0;
};

uint32_t Code(const std::string& bytes) {
  uint32_t code = 0;
  for (char c : bytes) code = code << 8 | static_cast<unsigned char>(c);
  return code;
}

// Records the canonical decode of `bytes` and returns its unit, or 0 when
// the sequence needs a carrier.
char16_t Canonical(gen::IconvOracle& oracle, Tables& tables, const std::string& bytes) {
  const std::optional<char32_t> c = oracle.Decode(bytes);
  if (!c || *c < 0x80 || *c > 0xFFFF || gen::IsSurrogate(*c)) {
    if (c && bytes.size() > 1) Fail("a multi-byte sequence decodes to ASCII, a surrogate or beyond the BMP");
    return 0;
  }
  if (oracle.Encode(*c) != bytes) return 0;
  if (tables.encode[*c] != 0) Fail("two byte sequences claim the same code point");
  tables.encode[*c] = Code(bytes);
  ++tables.canonical;
  return static_cast<char16_t>(*c);
}

// Hands out carrier units one after another: the surrogates, then the
// private-use area, which no canonical EUC-JP decode uses (so the codec
// tells a carrier by its range).
class CarrierPool {
 public:
  explicit CarrierPool(const Tables& tables) : tables_(tables) {}
  char16_t Next() {
    if (next_ > 0xF8FF) Fail("more undecodable sequences than carrier units");
    const auto u = static_cast<char16_t>(next_++);
    if (tables_.encode[u] != 0) Fail("a canonical decode in the private-use area");
    return u;
  }

 private:
  const Tables& tables_;
  uint32_t next_ = 0xD800;
};

Tables Build() {
  gen::IconvOracle oracle({"EUC-JP", "EUCJP"});
  Tables tables;
  for (int b = 0; b < 0x80; ++b) {
    const std::string s(1, static_cast<char>(b));
    if (oracle.Decode(s) != static_cast<char32_t>(b) || oracle.Encode(b) != s)
      Fail("iconv EUC-JP does not keep ASCII as is");
    tables.single_decode[b] = static_cast<char16_t>(b);
    tables.encode[b] = static_cast<uint32_t>(b);
  }
  // First every canonical decode, so that no carrier takes a unit that one uses.
  for (int b = 0x80; b < 0x100; ++b) {
    // A lead byte standing alone is never a character, whatever iconv says.
    if (!IsLead(b)) tables.single_decode[b] = Canonical(oracle, tables, std::string(1, static_cast<char>(b)));
  }
  for (int i = 0; i < kRow * kRow; ++i) {
    const char b1 = static_cast<char>(0xA1 + i / kRow), b2 = static_cast<char>(0xA1 + i % kRow);
    tables.pair_decode[i] = Canonical(oracle, tables, std::string{b1, b2});
    tables.triple_decode[i] = Canonical(oracle, tables, std::string{'\x8F', b1, b2});
  }
  for (int i = 0; i < kKanaCount; ++i) {
    tables.kana_decode[i] = Canonical(oracle, tables, std::string{'\x8E', static_cast<char>(0xA1 + i)});
    if (tables.kana_decode[i] != 0xFF61 + i) Fail("iconv EUC-JP does not map 8E A1-DF to U+FF61-U+FF9F");
  }
  // Then the carriers, lone bytes first.
  CarrierPool pool(tables);
  const auto carrier = [&](char16_t& unit, uint32_t code) {
    if (unit != 0) return false;
    unit = pool.Next();
    tables.encode[unit] = code;
    ++tables.carriers;
    return true;
  };
  for (int b = 0x80; b < 0x100; ++b) carrier(tables.single_decode[b], static_cast<uint32_t>(b));
  for (int i = 0; i < kRow * kRow; ++i) {
    const uint32_t code = static_cast<uint32_t>((0xA1 + i / kRow) << 8 | (0xA1 + i % kRow));
    tables.unassigned_pairs += carrier(tables.pair_decode[i], code) ? 1 : 0;
  }
  for (int i = 0; i < kRow * kRow; ++i) {
    const uint32_t code = 0x8F0000u | static_cast<uint32_t>((0xA1 + i / kRow) << 8 | (0xA1 + i % kRow));
    tables.unassigned_triples += carrier(tables.triple_decode[i], code) ? 1 : 0;
  }
  // The ISO-2022-JP block: consecutive units, which the codec numbers itself
  // and which no EUC-JP decode gives.
  tables.iso_first = pool.Next();
  for (int k = 1; k < kIsoCarrierCount; ++k) {
    if (pool.Next() != tables.iso_first + k) Fail("no room for the ISO-2022-JP carriers in one block");
  }
  // JIS X 0208 and JIS X 0212 as glibc ships them: a different count means
  // the tables are not the ones the codec is written for.
  const int pairs = kRow * kRow - tables.unassigned_pairs, triples = kRow * kRow - tables.unassigned_triples;
  if (pairs < 6800 || triples < 5800) {
    Fail("unexpectedly few characters: " + std::to_string(pairs) + " pairs, " + std::to_string(triples) + " triples");
  }
  return tables;
}

void Write(const Tables& tables, std::ofstream& out) {
  out << "// Generated by zempral_gen_jis from the platform's iconv. Do not edit.\n"
      << "// " << tables.canonical << " canonical non-ASCII characters, " << tables.carriers << " carrier units ("
      << tables.unassigned_pairs << " unassigned pairs, " << tables.unassigned_triples
      << " unassigned triples, the rest lone bytes).\n\n";
  out << "inline constexpr int kJisRow = " << kRow << ";\n";
  out << "inline constexpr char16_t kIsoCarrierFirst = " << static_cast<int>(tables.iso_first) << ";\n";
  out << "inline constexpr int kIsoCarrierCount = " << kIsoCarrierCount << ";\n\n";
  WriteArray(out, "char16_t", "kEucSingleDecode", tables.single_decode);
  WriteArray(out, "char16_t", "kEucPairDecode", tables.pair_decode);
  WriteArray(out, "char16_t", "kEucKanaDecode", tables.kana_decode);
  WriteArray(out, "char16_t", "kEucTripleDecode", tables.triple_decode);
  WriteArray(out, "uint32_t", "kEucEncode", tables.encode);
}

}  // namespace
}  // namespace zempral

int main(int argc, char** argv) {
  return zempral::gen::GeneratorMain(argc, argv, "zempral_gen_jis",
                                     [](std::ofstream& out) { zempral::Write(zempral::Build(), out); });
}
