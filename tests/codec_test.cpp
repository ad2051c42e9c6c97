// Tests for the CP932 codec: every short byte string comes back byte-identical,
// markup characters are never swallowed by a lead byte, the tables agree with
// the platform's iconv, and the ASCII fast paths agree with the slow path at
// every block boundary.
#include "codec/codec.h"

#include <gtest/gtest.h>
#include <iconv.h>

#include <optional>
#include <string>
#include <vector>

#include "tests/test_support.h"

namespace zempral {
namespace {

using test::Show;
using test::ShowBytes;
using test::U;

bool IsLead(unsigned char b) { return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC); }
bool IsTrail(unsigned char b) { return b >= 0x40 && b <= 0xFC && b != 0x7F; }
// Units the codec uses for sequences without a canonical character.
bool IsCarrier(char16_t u) { return (u >= 0xD800 && u <= 0xDFFF) || (u >= 0xE758 && u <= 0xF8FF); }

// Checks the two promises every byte string gets: it comes back unchanged, and
// AnsiByteLength agrees with the encoder.
void ExpectRoundTrip(const std::string& bytes) {
  std::u16string text = DecodeAnsi(bytes);
  int64_t unencodable = -1;
  EXPECT_EQ(EncodeAnsi(text, &unencodable), bytes) << ShowBytes(bytes);
  EXPECT_EQ(unencodable, 0) << ShowBytes(bytes);
  EXPECT_EQ(AnsiByteLength(text), static_cast<int64_t>(bytes.size())) << ShowBytes(bytes);
}

TEST(CodecTest, EveryOneAndTwoByteStringRoundTripsAndPairsOnlyLeadWithTrail) {
  for (int b = 0; b < 256; ++b) {
    std::string s(1, static_cast<char>(b));
    std::u16string text = DecodeAnsi(s);
    ASSERT_EQ(text.size(), 1u) << ShowBytes(s);
    EXPECT_EQ(text[0] < 0x80, b < 0x80) << ShowBytes(s);
    ExpectRoundTrip(s);
  }
  for (int code = 0; code < 0x10000; ++code) {
    std::string s{static_cast<char>(code >> 8), static_cast<char>(code & 0xFF)};
    auto lead = static_cast<unsigned char>(s[0]);
    auto second = static_cast<unsigned char>(s[1]);
    std::u16string text = DecodeAnsi(s);
    if (IsLead(lead) && IsTrail(second)) {
      ASSERT_EQ(text.size(), 1u) << ShowBytes(s);
      EXPECT_GE(text[0], 0x80) << ShowBytes(s);
    } else {
      ASSERT_EQ(text.size(), 2u) << ShowBytes(s);
      // A byte that is not taken as a trail keeps its own unit, ASCII as itself.
      EXPECT_EQ(text[0], DecodeAnsi(s.substr(0, 1))[0]) << ShowBytes(s);
      EXPECT_EQ(text[1], DecodeAnsi(s.substr(1))[0]) << ShowBytes(s);
    }
    ExpectRoundTrip(s);
  }
}

TEST(CodecTest, LeadBytesNeverSwallowMarkup) {
  constexpr char16_t kAnyCarrier = 0xFFFF;
  struct Case {
    std::string bytes;
    std::u16string expected;  // kAnyCarrier stands for an undecodable byte's unit
  };
  const Case cases[] = {
      {"\x81<", {kAnyCarrier, u'<'}},
      {"a\x81", {u'a', kAnyCarrier}},
      {"\x81\r\n", {kAnyCarrier, u'\r', u'\n'}},
      {"\x81\"=", {kAnyCarrier, u'"', u'='}},
      {"\x9F \x81", {kAnyCarrier, u' ', kAnyCarrier}},
      {"\x81\x7F\x40", {kAnyCarrier, 0x7F, u'@'}},
      {"\x81\x81\x40", {0xFF1D, u'@'}},  // 0x81 is a trail byte too: the pair is '＝'
      {"\x82\xA0\x82", {0x3042, kAnyCarrier}},
      {"\xFC\xFC>", {kAnyCarrier, u'>'}},  // an unassigned pair is still one unit
      {"\x80\x40", {kAnyCarrier, u'@'}},   // 0x80, 0xA0 and 0xFD are not lead bytes
      {"\xA0\xA1", {kAnyCarrier, 0xFF61}},
      {"\xFD\x40\xFF", {kAnyCarrier, u'@', kAnyCarrier}},
  };
  for (const Case& c : cases) {
    std::u16string text = DecodeAnsi(c.bytes);
    ASSERT_EQ(text.size(), c.expected.size()) << ShowBytes(c.bytes) << " -> " << Show(text);
    for (size_t i = 0; i < text.size(); ++i) {
      if (c.expected[i] == kAnyCarrier) {
        EXPECT_TRUE(IsCarrier(text[i])) << ShowBytes(c.bytes) << " unit " << i;
      } else {
        EXPECT_EQ(text[i], c.expected[i]) << ShowBytes(c.bytes) << " unit " << i;
      }
    }
    ExpectRoundTrip(c.bytes);
  }
}

TEST(CodecTest, CanonicalCharactersMapBothWays) {
  const struct {
    std::string bytes;
    char16_t unit;
  } cases[] = {
      {"\\", u'\\'},        {"~", u'~'},          {"\x82\xA0", 0x3042},  // あ
      {"\xB1", 0xFF71},     {"\xDF", 0xFF9F},     {"\x87\x40", 0x2460},  // ｱ ﾟ ①
      {"\xF0\x40", 0xE000}, {"\xF9\xFC", 0xE757}, {"\x81\x60", 0xFF5E},  // user-defined, ～
      {"\x81\xE0", 0x2252}, {"\xFA\x40", 0x2170}, {"\xFA\x5C", 0x7E8A},  // ≒ ⅰ 纊
      {"\x88\x9F", 0x4E9C}, {"\x81\xCA", 0xFFE2}, {"\x87\x54", 0x2160},  // 亜 ￢ Ⅰ
  };
  for (const auto& c : cases) {
    EXPECT_EQ(DecodeAnsi(c.bytes), std::u16string(1, c.unit)) << ShowBytes(c.bytes);
    EXPECT_EQ(EncodeAnsi(std::u16string(1, c.unit)), c.bytes) << ShowBytes(c.bytes);
  }
}

TEST(CodecTest, DuplicateMappingsKeepTheirOwnBytes) {
  const struct {
    std::string duplicate;
    std::string canonical;
  } cases[] = {
      {"\x87\x90", "\x81\xE0"},  // ≒, NEC row 13
      {"\x87\x9A", "\x81\xE6"},  // ∵, NEC row 13
      {"\xED\x40", "\xFA\x5C"},  // 纊, NEC-selected IBM rows
      {"\xEE\xEF", "\xFA\x40"},  // ⅰ, NEC-selected IBM rows
      {"\xEE\xF9", "\x81\xCA"},  // ￢, NEC-selected IBM rows
      {"\xFA\x4A", "\x87\x54"},  // Ⅰ, IBM rows
      {"\xFA\x5B", "\x81\xE6"},  // ∵, IBM rows
  };
  for (const auto& c : cases) {
    std::u16string text = DecodeAnsi(c.duplicate);
    ASSERT_EQ(text.size(), 1u) << ShowBytes(c.duplicate);
    EXPECT_TRUE(IsCarrier(text[0])) << ShowBytes(c.duplicate) << " -> " << Show(text);
    EXPECT_EQ(EncodeAnsi(text), c.duplicate);
    EXPECT_EQ(EncodeAnsi(DecodeAnsi(c.canonical)), c.canonical);
    // Both sequences next to each other stay apart.
    ExpectRoundTrip(c.duplicate + c.canonical + c.duplicate);
  }
}

// Runs one whole sequence through iconv; nullopt when iconv cannot convert it.
std::optional<std::string> Iconv(iconv_t cd, std::string in) {
  iconv(cd, nullptr, nullptr, nullptr, nullptr);
  char buf[16];
  char* in_ptr = in.data();
  size_t in_left = in.size();
  char* out_ptr = buf;
  size_t out_left = sizeof buf;
  if (iconv(cd, &in_ptr, &in_left, &out_ptr, &out_left) == static_cast<size_t>(-1) || in_left != 0) return std::nullopt;
  return std::string(buf, out_ptr);
}

std::string Utf16Le(char16_t u) { return {static_cast<char>(u & 0xFF), static_cast<char>(u >> 8)}; }

// Compares the shipped tables with the platform's iconv: every pair iconv maps
// to a code point that encodes back to the pair must decode to it, every other
// pair iconv decodes is a duplicate (398 of them), and every BMP unit is
// encoded exactly when iconv has a form for it that decodes back to it.
TEST(CodecTest, TablesAgreeWithIconv) {
  iconv_t to_unicode = iconv_open("UTF-16LE", "CP932");
  iconv_t from_unicode = iconv_open("CP932", "UTF-16LE");
  if (to_unicode == reinterpret_cast<iconv_t>(-1) || from_unicode == reinterpret_cast<iconv_t>(-1)) {
    GTEST_SKIP() << "iconv has no CP932 here";
  }
  int duplicates = 0;
  for (int lead = 0x81; lead <= 0xFC; ++lead) {
    for (int trail = 0x40; trail <= 0xFC; ++trail) {
      if (!IsLead(static_cast<unsigned char>(lead)) || !IsTrail(static_cast<unsigned char>(trail))) continue;
      std::string pair{static_cast<char>(lead), static_cast<char>(trail)};
      std::u16string text = DecodeAnsi(pair);
      std::optional<std::string> unicode = Iconv(to_unicode, pair);
      if (!unicode) {
        EXPECT_TRUE(IsCarrier(text[0])) << ShowBytes(pair);
        continue;
      }
      ASSERT_EQ(unicode->size(), 2u) << ShowBytes(pair);
      if (Iconv(from_unicode, *unicode) == pair) {
        EXPECT_EQ(Utf16Le(text[0]), *unicode) << ShowBytes(pair);
      } else {
        EXPECT_TRUE(IsCarrier(text[0])) << ShowBytes(pair);
        ++duplicates;
      }
    }
  }
  EXPECT_EQ(duplicates, 398);

  int64_t encodable = 0;
  for (int u = 0x80; u < 0x10000; ++u) {
    auto unit = static_cast<char16_t>(u);
    if (IsCarrier(unit)) continue;
    std::optional<std::string> bytes = Iconv(from_unicode, Utf16Le(unit));
    bool round_trips = bytes && Iconv(to_unicode, *bytes) == Utf16Le(unit);
    int64_t unencodable = -1;
    std::string encoded = EncodeAnsi(std::u16string(1, unit), &unencodable);
    EXPECT_EQ(encoded, round_trips ? *bytes : "?") << "U+" << std::hex << u;
    EXPECT_EQ(unencodable, round_trips ? 0 : 1) << "U+" << std::hex << u;
    encodable += round_trips;
  }
  EXPECT_GT(encodable, 9000);
  iconv_close(to_unicode);
  iconv_close(from_unicode);
}

TEST(CodecTest, UnencodableUnitsBecomeQuestionMarksAndAreCounted) {
  const struct {
    std::u16string text;
    std::string bytes;
    int64_t unencodable;
  } cases[] = {
      {U("caf\xC3\xA9"), "caf?", 1},                         // é
      {U("\xE2\x82\xAC 5"), "? 5", 1},                       // €
      {U("\xE3\x81\x82\xC3\xA9\xC3\xA9"), "\x82\xA0??", 2},  // あéé
      // iconv would write these as bytes that decode to another character
      // (0x5C is '\', 0x815C is U+2015), which would not be lossless.
      {U("\xC2\xA5\xE2\x80\x94"), "??", 2},  // ¥ —
  };
  for (const auto& c : cases) {
    int64_t unencodable = -1;
    EXPECT_EQ(EncodeAnsi(c.text, &unencodable), c.bytes) << Show(c.text);
    EXPECT_EQ(unencodable, c.unencodable) << Show(c.text);
    EXPECT_EQ(AnsiByteLength(c.text), static_cast<int64_t>(c.bytes.size())) << Show(c.text);
  }
}

// The fast paths work on 8-byte blocks; put each kind of non-ASCII sequence at
// every offset around two block boundaries and compare with decoding it alone.
TEST(CodecTest, FastPathsAgreeAtEveryOffset) {
  const std::string sequences[] = {"\x82\xA0", "\x81<", "\x81", "\xB1", "\x87\x90", "\xFF", "\x81\x7F"};
  for (const std::string& seq : sequences) {
    for (size_t before = 0; before <= 18; ++before) {
      for (size_t after : {0, 1, 7, 9}) {
        std::string bytes = std::string(before, 'a') + seq + std::string(after, '>');
        std::u16string expected = std::u16string(before, u'a') + DecodeAnsi(seq) + std::u16string(after, u'>');
        EXPECT_EQ(DecodeAnsi(bytes), expected) << ShowBytes(bytes);
        ExpectRoundTrip(bytes);
      }
    }
  }
  for (size_t before = 0; before <= 18; ++before) {
    std::u16string text = std::u16string(before, u'a') + U("\xC3\xA9") + std::u16string(9, u'b');
    int64_t unencodable = -1;
    EXPECT_EQ(EncodeAnsi(text, &unencodable), std::string(before, 'a') + "?" + std::string(9, 'b'));
    EXPECT_EQ(unencodable, 1);
    EXPECT_EQ(AnsiByteLength(text), static_cast<int64_t>(text.size()));
  }
}

// A large page decoded in parts on several threads must decode exactly as
// it does whole: parts that start where a character could not, or a page
// with nowhere to cut, would show here.
TEST(CodecTest, DecodingInPartsGivesTheWholeDecode) {
  constexpr size_t kSize = 5 << 20;
  uint32_t seed = 3;
  auto next = [&seed] { return (seed = seed * 1103515245 + 12345) >> 16; };
  std::string mixed(kSize, '\0');
  // Mostly lead and trail bytes (some of them ASCII letters), a few below 0x40.
  for (char& c : mixed) c = static_cast<char>(next() % 16 == 0 ? next() % 0x40 : 0x40 + next() % 0xC0);
  std::string late(kSize, '\x82');
  late[kSize - 3] = '<';
  const std::string nowhere(kSize, '\x81');
  const std::string* const pages[] = {&mixed, &late, &nowhere};
  for (const std::string* page : pages) {
    const std::u16string whole = DecodeAnsi(*page);
    for (int threads : {2, 3, 8}) EXPECT_TRUE(DecodeAnsi(*page, threads) == whole) << threads << " threads";
    // Handing the read input's memory back as it goes changes nothing.
    for (int threads : {1, 3})
      EXPECT_TRUE(DecodeOwnedAnsi(std::string(*page), threads) == whole) << threads << " threads";
  }
}

// A large text encoded in parts gives the bytes and the count of units
// without a CP932 form of the encode on one thread, wherever the parts meet:
// after a two-byte character, a one-byte one above ASCII, or a '?'.
TEST(CodecTest, EncodingInPartsGivesTheWholeEncode) {
  uint32_t seed = 7;
  auto next = [&seed] { return (seed = seed * 1103515245 + 12345) >> 16; };
  std::string mixed(3 << 20, '\0');
  for (char& c : mixed) c = static_cast<char>(next() % 4 == 0 ? next() % 0x80 : 0x80 + next() % 0x80);
  std::u16string text = DecodeAnsi(mixed);
  for (size_t i = 0; i < text.size(); i += 1 + next() % 5000) text[i] = u'\u0100';  // no CP932 form
  int64_t expected_missing = 0;
  const std::string expected = EncodeAnsi(text, &expected_missing);
  ASSERT_GT(expected_missing, 0);
  for (const int threads : {2, 3, 8}) {
    int64_t missing = 0;
    EXPECT_TRUE(EncodeAnsi(text, &missing, threads) == expected) << threads << " threads";
    EXPECT_EQ(missing, expected_missing) << threads << " threads";
  }
}

TEST(CodecTest, EveryCorpusPageRoundTrips) {
  std::vector<std::filesystem::path> pages = test::CorpusPages();
  if (pages.empty()) GTEST_SKIP() << "no corpus beside the checkout (../shared/corpus)";
  for (const auto& page : pages) {
    std::string bytes = test::ReadFileBytes(page);
    std::u16string text = DecodeAnsi(bytes);
    int64_t unencodable = -1;
    EXPECT_EQ(EncodeAnsi(text, &unencodable), bytes) << page;
    EXPECT_EQ(unencodable, 0) << page;
    EXPECT_EQ(AnsiByteLength(text), static_cast<int64_t>(bytes.size())) << page;
  }
}

}  // namespace
}  // namespace zempral
