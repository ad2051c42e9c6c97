// Pages in EUC-JP, ISO-2022-JP and UTF-8: every short byte string comes back
// byte for byte, the decodes agree with the platform's iconv, `auto` finds
// each page's encoding (and refuses UTF-16 and UTF-32), rewritten pages read
// as the same characters, and a rewrite never joins an undecodable byte to
// the bytes after it.
#include <gtest/gtest.h>
#include <iconv.h>
#include <unistd.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "app/batch.h"
#include "codec/codec.h"
#include "codec/utf8.h"
#include "engine/run_driver.h"
#include "tests/test_support.h"

namespace zempral {
namespace {

using test::ShowBytes;

constexpr Encoding kEncodings[] = {Encoding::kCp932, Encoding::kEucJp, Encoding::kIso2022Jp, Encoding::kUtf8};
const char* IconvName(Encoding e) {
  switch (e) {
    case Encoding::kEucJp: return "EUC-JP";
    case Encoding::kIso2022Jp: return "ISO-2022-JP";
    case Encoding::kUtf8: return "UTF-8";
    default: return "CP932";
  }
}

// `in` converted whole by iconv, or nullopt when iconv cannot.
std::optional<std::string> Iconv(const char* to, const char* from, const std::string& in) {
  const iconv_t cd = iconv_open(to, from);
  if (cd == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
  std::string src = in, out(in.size() * 8 + 16, '\0');
  char* ip = src.data();
  char* op = out.data();
  size_t il = src.size(), ol = out.size();
  const bool ok = iconv(cd, &ip, &il, &op, &ol) != static_cast<size_t>(-1) &&
                  iconv(cd, nullptr, nullptr, &op, &ol) != static_cast<size_t>(-1);
  iconv_close(cd);
  if (!ok) return std::nullopt;
  out.resize(out.size() - ol);
  return out;
}

// A UTF-8 page in encoding e, each run of ASCII and of other characters
// converted on its own, as an editor writes ISO-2022-JP (an escape sequence
// back to ASCII at the end of every run, so also before each line break).
std::string InEncoding(const std::string& utf8, Encoding e) {
  std::string out;
  for (size_t i = 0; i < utf8.size();) {
    const bool ascii = static_cast<unsigned char>(utf8[i]) < 0x80;
    size_t j = i;
    while (j < utf8.size() && (static_cast<unsigned char>(utf8[j]) < 0x80) == ascii) ++j;
    const auto run = Iconv(IconvName(e), "UTF-8", utf8.substr(i, j - i));
    EXPECT_TRUE(run.has_value()) << IconvName(e) << ": " << utf8.substr(i, j - i);
    out += run.value_or("");
    i = j;
  }
  return out;
}

// Checks the promises a decode makes: the bytes come back, nothing is
// unencodable, and the byte count agrees with the encoder.
void ExpectRoundTrip(Encoding e, const std::string& bytes) {
  const std::u16string text = Decode(e, bytes);
  int64_t unencodable = -1;
  EXPECT_EQ(Encode(e, text, &unencodable), bytes) << EncodingName(e) << " " << ShowBytes(bytes);
  EXPECT_EQ(unencodable, 0) << EncodingName(e) << " " << ShowBytes(bytes);
  // ISO-2022-JP's count is exact for what a decode gives.
  EXPECT_EQ(PageByteLength(e, text), static_cast<int64_t>(bytes.size())) << EncodingName(e) << " " << ShowBytes(bytes);
}

TEST(Encodings, EveryShortByteStringComesBackInEveryEncoding) {
  // In ISO-2022-JP, after each of these (the last a set the codec does not
  // know), every pair and every lone byte.
  const std::string iso_states[] = {"", "\x1b(J", "\x1b(I", "\x1b$@", "\x1b$B", "\x1b$(D", "\x0e", "\x1b$(Q", "\x1b&@"};
  for (const Encoding e : {Encoding::kEucJp, Encoding::kIso2022Jp, Encoding::kUtf8}) {
    for (const std::string& state : e == Encoding::kIso2022Jp
                                        ? std::vector<std::string>(std::begin(iso_states), std::end(iso_states))
                                        : std::vector<std::string>{""}) {
      for (int code = 0; code < 0x10100; ++code) {
        const std::string s = code < 0x100
                                  ? std::string(1, static_cast<char>(code))
                                  : std::string{static_cast<char>((code - 0x100) >> 8), static_cast<char>(code & 0xFF)};
        ExpectRoundTrip(e, state + s);
        if (HasFailure()) return;
      }
    }
  }
  // Every triple of JIS X 0212's form in EUC-JP, and sequences of UTF-8's
  // lead bytes with the bytes around the limits of their second bytes.
  for (int code = 0; code < 0x10000; ++code)
    ExpectRoundTrip(Encoding::kEucJp, std::string{'\x8F', static_cast<char>(code >> 8), static_cast<char>(code)});
  const unsigned char edges[] = {0x00, 0x3C, 0x7F, 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF, 0xC0,
                                 0xC1, 0xC2, 0xDF, 0xE0, 0xED, 0xEF, 0xF0, 0xF4, 0xF5, 0xFF};
  for (int lead = 0xC0; lead < 0x100; ++lead) {
    for (const unsigned char a : edges) {
      for (const unsigned char b : edges) {
        for (const unsigned char c : {0x41, 0x80, 0xBF}) {
          ExpectRoundTrip(Encoding::kUtf8, std::string{static_cast<char>(lead), static_cast<char>(a),
                                                       static_cast<char>(b), static_cast<char>(c)});
        }
      }
    }
  }
}

// Every length, not only the shortest strings: a buffer is sized from its
// count, never from what the standard library hands a callback (its new
// capacity, which for 8 to 14 units was more than the page).
TEST(Encodings, EveryLengthComesBackInEveryEncoding) {
  std::mt19937 rng(21);
  for (const Encoding e : {Encoding::kCp932, Encoding::kEucJp, Encoding::kIso2022Jp, Encoding::kUtf8}) {
    for (size_t length = 1; length <= 80; ++length) {
      for (int round = 0; round < 8; ++round) {
        std::string s(length, '\0');
        // Mostly ASCII, as markup is, with bytes of every kind between.
        for (char& c : s) c = static_cast<char>(rng() % 4 == 0 ? rng() % 256 : 0x20 + rng() % 0x5F);
        ExpectRoundTrip(e, s);
        if (HasFailure()) return;
      }
    }
  }
}

// The bytes of a two-byte set are never read as markup: in ISO-2022-JP no
// printable ASCII unit comes from a stretch of kanji or katakana.
TEST(Encodings, IsoKanjiAndKatakanaBytesAreNeverAscii) {
  for (const std::string state : {"\x1b$B", "\x1b$@", "\x1b$(D", "\x1b$(Q", "\x1b(I", "\x0e"}) {
    const bool kana = state == "\x1b(I" || state == "\x0e";
    for (int code = 0x2121; code < 0x7F7F; ++code) {
      const std::string bytes = state + std::string{static_cast<char>(code >> 8), static_cast<char>(code), '\r'};
      const std::u16string text = Decode(Encoding::kIso2022Jp, bytes);
      for (const char16_t u : text.substr(1)) {
        const bool ascii_mark = u >= 0x21 && u <= (kana ? 0x5F : 0x7E);
        ASSERT_FALSE(ascii_mark) << ShowBytes(bytes) << " gives " << test::Show(text);
      }
    }
  }
}

TEST(Encodings, DecodesAgreeWithIconv) {
  // Every JIS X 0208 pair in ISO-2022-JP, every BMP character of UTF-8 and
  // a few beyond it (as surrogate pairs), against the platform's converters.
  int compared = 0;
  for (int b1 = 0x21; b1 < 0x7F; ++b1) {
    for (int b2 = 0x21; b2 < 0x7F; ++b2) {
      const std::string bytes = std::string("\x1b$B") + static_cast<char>(b1) + static_cast<char>(b2) + "\x1b(B";
      const auto reference = Iconv("UTF-16LE", "ISO-2022-JP", bytes);
      if (!reference || reference->size() != 2) continue;
      const std::u16string text = Decode(Encoding::kIso2022Jp, bytes);
      ASSERT_EQ(text.size(), 3u) << ShowBytes(bytes);
      EXPECT_EQ(text[1], static_cast<char16_t>(static_cast<unsigned char>((*reference)[0]) |
                                               static_cast<unsigned char>((*reference)[1]) << 8))
          << ShowBytes(bytes);
      ++compared;
    }
  }
  EXPECT_GT(compared, 6800);
  for (char32_t c = 0x80; c < 0x110000; c = c < 0xFFFF ? c + 1 : c + 0x1111) {
    if (c >= 0xD800 && c <= 0xDFFF) continue;
    std::string utf32(4, '\0');
    for (int i = 0; i < 4; ++i) utf32[i] = static_cast<char>(c >> (8 * i));
    const std::string utf8 = *Iconv("UTF-8", "UTF-32LE", utf32);
    const std::string utf16 = *Iconv("UTF-16LE", "UTF-32LE", utf32);
    const std::u16string text = Decode(Encoding::kUtf8, utf8);
    ASSERT_EQ(std::string(reinterpret_cast<const char*>(text.data()), 2 * text.size()), utf16) << ShowBytes(utf8);
  }
}

// Text held back at the end of a piece (the high half of a surrogate pair)
// and the shift state of ISO-2022-JP go on into the next piece.
TEST(Encodings, TextEncodedInPiecesGivesTheBytesOfTheWhole) {
  const std::string pages[] = {
      InEncoding("<p>漢字\r\nかな</p>", Encoding::kIso2022Jp) + "\x1b$B\x30\r\x1b(J\\~\x1b(I\x31\x0e\x32\x0f",
      "<p>\xF0\x9F\x98\x80\xE3\x81\x82\xF0\x90\x80\x80"
      "a\xE3\x81<\x80",
  };
  for (int k = 0; k < 2; ++k) {
    const Encoding e = k == 0 ? Encoding::kIso2022Jp : Encoding::kUtf8;
    const std::u16string text = Decode(e, pages[k]);
    for (size_t cut = 0; cut <= text.size(); ++cut) {
      PageEncoder encoder(e);
      std::string out(PageEncoder::Room(e, text.size()) + 8, '\0');
      char* end = encoder.Into(std::u16string_view(text).substr(0, cut), out.data());
      end = encoder.Into(std::u16string_view(text).substr(cut), end);
      end = encoder.Finish(end);
      out.resize(static_cast<size_t>(end - out.data()));
      EXPECT_EQ(out, pages[k]) << EncodingName(e) << " cut at " << cut;
    }
  }
}

// Rewrites move and take away tokens, so an ISO-2022-JP text may come to
// hold characters of one set where the escape sequences before them chose
// another, or a byte left without its second before a character: the
// encoder chooses the set each character needs, so any mix of decoded
// pieces reads back as the same characters (escape sequences and shifts
// aside).
TEST(Encodings, IsoTextInAnyOrderReadsBackAsTheSameCharacters) {
  const std::string escapes[] = {"\x1b(B", "\x1b(J", "\x1b(H",  "\x1b(I", "\x1b$@",
                                 "\x1b$B", "\x1b$A", "\x1b$(D", "\x1b&@", "\x1b$(Q"};
  std::u16string skipped = u"\x0e\x0f";  // shifts and escape sequences
  for (const std::string& e : escapes) skipped += Decode(Encoding::kIso2022Jp, e);
  const auto characters = [&skipped](std::u16string text) {
    std::erase_if(text, [&skipped](char16_t u) { return skipped.find(u) != std::u16string::npos; });
    return text;
  };
  const std::string snippets[] = {
      "<p>a\\~</p>",        "\x1b$B4A;z\x1b(B",       "\x1b$B\x30\r",
      "\x1b$B<<\x1b(B",     "\x1b$(D\x30\x21\x30",    "\x1b(J\\~a\x1b(B",
      "\x1b(I\x31\x5F\x60", "\x0e\x31\x3C\x0f",       "\xB0\xA1",
      "\x1b$(Q\x21\x21",    "\x1b$@\x30\x21\x30\r\n", "?x",
  };
  std::vector<std::u16string> pieces;
  for (const std::string& s : snippets) pieces.push_back(Decode(Encoding::kIso2022Jp, s));
  std::mt19937 rng(2022);
  for (int round = 0; round < 20000; ++round) {
    std::u16string text;
    for (int n = 1 + static_cast<int>(rng() % 6); n > 0; --n) {
      const std::u16string& piece = pieces[rng() % pieces.size()];
      const size_t from = rng() % piece.size();
      text += piece.substr(from, 1 + rng() % (piece.size() - from));
    }
    int64_t unencodable = -1;
    const std::string bytes = Encode(Encoding::kIso2022Jp, text, &unencodable);
    EXPECT_EQ(unencodable, 0);
    ASSERT_EQ(characters(Decode(Encoding::kIso2022Jp, bytes)), characters(text))
        << test::Show(text) << " -> " << ShowBytes(bytes);
  }
}

TEST(Encodings, AutoFindsThePageEncoding) {
  const std::string euc = InEncoding("<p>漢字とかな、ｶﾀｶﾅ</p>", Encoding::kEucJp);
  const std::string sjis = InEncoding("<p>漢字とかな、ｶﾀｶﾅ</p>", Encoding::kCp932);
  const std::string utf8 = "<p>漢字とかな</p>";
  const std::string iso = InEncoding("<p>漢字</p>", Encoding::kIso2022Jp);
  const struct {
    std::string page;
    Encoding expected;
  } cases[] = {
      {"\xEF\xBB\xBF<p>" + sjis, Encoding::kUtf8},  // the byte order mark first
      {iso, Encoding::kIso2022Jp},
      {"<p>\x1b(J\\</p>", Encoding::kIso2022Jp},
      {"<p>\x1b(B</p>" + sjis, Encoding::kCp932},  // ESC ( B alone chooses no Japanese set
      {sjis + iso, Encoding::kCp932},              // a quoted mail after the page's own text
      {"<meta http-equiv=\"Content-Type\" content=\"text/html; charset=EUC-JP\">" + sjis, Encoding::kEucJp},
      {"<META HTTP-EQUIV=content-type CONTENT='text/html;charset=x-euc-jp'>" + utf8, Encoding::kEucJp},
      {"<meta charset=\"UTF-8\">" + sjis, Encoding::kUtf8},
      {"<meta charset = utf-8>" + euc, Encoding::kUtf8},
      {"<meta charset='iso-2022-jp'>" + sjis, Encoding::kIso2022Jp},
      {"<Meta Charset=Windows-31J>" + utf8, Encoding::kCp932},
      {"<meta charset=x-sjis>" + euc, Encoding::kCp932},
      {"<meta name=\"description\" content=\"charset=euc-jp\">" + utf8, Encoding::kUtf8},  // no charset attribute there
      {"<meta charset=\"iso-8859-1\">" + euc, Encoding::kEucJp},  // a charset it does not read: by validity
      {std::string(4096, ' ') + "<meta charset=euc-jp>" + utf8, Encoding::kUtf8},  // past the first 4 KB
      {"<p>charset=euc-jp</p>" + utf8, Encoding::kUtf8},
      {utf8, Encoding::kUtf8},
      {euc, Encoding::kEucJp},
      {sjis, Encoding::kCp932},
      {"<p>ascii only</p>", Encoding::kCp932},
      {euc + "\xA1", Encoding::kCp932},  // a lead byte left over is not valid EUC-JP
  };
  for (const auto& c : cases) EXPECT_EQ(DetectEncoding(c.page), c.expected) << ShowBytes(c.page.substr(0, 120));
}

TEST(Encodings, PagesThatAreNotAsciiCompatibleAreRefusedUntouched) {
  const std::string page = "<html><b>a</b><b>b</b></html>";
  std::string le, be;
  for (char c : page) {
    le += std::string{c, '\0'};
    be += std::string{'\0', c};
  }
  const struct {
    std::string bytes;
    std::string message;
  } cases[] = {
      {"\xFF\xFE" + le, "UTF-16 のページは扱えません"},
      {"\xFE\xFF" + be, "UTF-16 のページは扱えません"},
      {std::string("\xFF\xFE\0\0<\0\0\0", 8), "UTF-32 のページは扱えません"},
      {std::string("\0\0\xFE\xFF\0\0\0<", 8), "UTF-32 のページは扱えません"},
      {le, "UTF-16 か UTF-32 のページは扱えません（タグの隣に NUL バイトがあります）"},
      {be, "UTF-16 か UTF-32 のページは扱えません（タグの隣に NUL バイトがあります）"},
  };
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("zempral-encodings-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const std::string path = (dir / "p.htm").string();
  for (const auto& c : cases) {
    std::ofstream(path, std::ios::binary) << c.bytes;
    RunState state;
    state.Check1 = AllOptions();
    std::string error;
    EXPECT_FALSE(RewriteFile(state, path, path, error)) << ShowBytes(c.bytes.substr(0, 8));
    EXPECT_EQ(error, path + ": 書き換えられません: " + c.message);
    EXPECT_EQ(test::ReadFileBytes(path), c.bytes);
    // Named, any encoding reads the page, and keeps its bytes.
    state.EncodingChoice = Encoding::kCp932;
    EXPECT_TRUE(RewriteFile(state, path, path, error)) << error;
  }
  std::filesystem::remove_all(dir);
}

// Every option (-1) or option `only` alone.
Options AllOrOne(int only) {
  if (only < 0) return AllOptions();
  Options o{};
  o[6] = 2;
  o[static_cast<size_t>(only)] = 1;
  return o;
}

// The same pages in every encoding: rewritten, they read as the same
// characters as the CP932 page does, the status counts bytes of the page's
// own encoding, and in the stateless encodings the bytes are those of the
// CP932 result's text. Text puts markup characters and ASCII letters next
// to multi-byte characters; 鹿 is "</" in ISO-2022-JP.
TEST(Encodings, PagesReadAsTheSameCharactersAfterEveryRewrite) {
  const std::string pages[] = {
      "<p><b>漢a</b><b>>字</b></p>\r\n<p><b>鹿</b> <b>か&lt;な</b></p>\r\n",
      "<html><head><title>鹿</title></head><body>\r\n<center><b>中央</b></center>\r\n"
      "<font size=\"+1\">大</font><font size=2>小さい鹿</font><font size=2>文字z</font>\r\n"
      "<table><tr><td><b>見出し</b></td><td>値</td></tr></table>\r\n"
      "<blockquote>引用</blockquote>\r\n<p align=\"center\"><font size=5>題</font></p>\r\n</body></html>\r\n",
      "<meta name=\"GENERATOR\" content=\"鹿エディタ\">\r\n<p>\r\n     鹿と\r\n\r\n\r\n     字</p>\r\n",
      "<p><i>甲</i><i>乙</i><u>丙</u><u>丁</u><em>戊</em></p><h1><b>己</b></h1>\r\n",
  };
  for (const std::string& utf8 : pages) {
    for (int options = -1; options < 10; ++options) {
      const Options o = AllOrOne(options);
      RunState cp932_state;
      cp932_state.Check1 = o;
      const std::string cp932_out = RewriteBytes(cp932_state, InEncoding(utf8, Encoding::kCp932));
      const std::string expected = *Iconv("UTF-8", "CP932", cp932_out);
      for (const Encoding e : {Encoding::kEucJp, Encoding::kIso2022Jp, Encoding::kUtf8}) {
        const std::string page = InEncoding(utf8, e);
        ASSERT_EQ(DetectEncoding(page), e) << utf8;
        test::RecordingReporter reporter;
        RunState state;
        state.Check1 = o;
        state.reporter = &reporter;
        const std::string out = RewriteBytes(state, page);
        EXPECT_EQ(Iconv("UTF-8", IconvName(e), out), expected)
            << EncodingName(e) << " option " << options << ": " << ShowBytes(out);
        if (e != Encoding::kIso2022Jp) {
          EXPECT_EQ(out, InEncoding(expected, e)) << EncodingName(e) << " option " << options;
        }
        ASSERT_FALSE(reporter.statuses.empty());
        EXPECT_EQ(ToUtf8(reporter.statuses.back()),
                  "(" + std::to_string(out.size()) + "/" + std::to_string(page.size()) + "バイト)終了")
            << EncodingName(e) << " option " << options;
      }
    }
  }
}

// The visible text of a page: what is outside the tags, white space left out.
std::string VisibleText(const std::string& utf8) {
  std::string text;
  bool in_tag = false;
  for (char c : utf8) {
    if (c == '<') in_tag = true;
    if (!in_tag && c != ' ' && c != '\r' && c != '\n') text += c;
    if (c == '>') in_tag = false;
  }
  return text;
}

// Pages of kanji text in the elements the rewrites act on, a third of the
// kanji with a "<" or ">" among their ISO-2022-JP bytes: with each option
// and with all, the result is valid ISO-2022-JP with the same text.
TEST(Encodings, IsoKanjiSurviveEveryRewrite) {
  std::vector<std::string> kanji, marked;  // UTF-8; marked: with a "<" or ">" byte
  for (int b1 = 0x30; b1 < 0x75; ++b1) {
    for (int b2 = 0x21; b2 < 0x7F; ++b2) {
      const auto c = Iconv("UTF-8", "ISO-2022-JP",
                           std::string("\x1b$B") + static_cast<char>(b1) + static_cast<char>(b2) + "\x1b(B");
      if (!c) continue;
      (b1 == '<' || b1 == '>' || b2 == '<' || b2 == '>' ? marked : kanji).push_back(*c);
    }
  }
  ASSERT_GT(marked.size(), 100u);
  std::mt19937 rng(21);
  const auto pick = [&] {
    const std::vector<std::string>& from = rng() % 3 == 0 ? marked : kanji;
    std::string s;
    for (int n = 1 + static_cast<int>(rng() % 4); n > 0; --n) s += from[rng() % from.size()];
    return s;
  };
  const char* elements[][2] = {{"<p>", "</p>"},
                               {"<b>", "</b>"},
                               {"<font size=2>", "</font>"},
                               {"<center>", "</center>"},
                               {"<table><tr><td>", "</td></tr></table>"},
                               {"<td><b>", "</b></td>"}};
  for (int round = 0; round < 300; ++round) {
    std::string utf8 = "<html><body>\r\n";
    for (int n = 2 + static_cast<int>(rng() % 8); n > 0; --n) {
      const auto& el = elements[rng() % std::size(elements)];
      const auto& inner = elements[rng() % std::size(elements)];
      utf8 += std::string(el[0]) + pick() + (rng() % 2 ? inner[0] + pick() + inner[1] : "") + pick() + el[1] +
              (rng() % 2 ? "\r\n" : "");
    }
    utf8 += "</body></html>\r\n";
    const std::string page = InEncoding(utf8, Encoding::kIso2022Jp);
    for (int options = -1; options < 10; ++options) {
      const Options o = AllOrOne(options);
      RunState state;
      state.Check1 = o;
      const std::string out = RewriteBytes(state, page);
      const auto read = Iconv("UTF-8", "ISO-2022-JP", out);
      ASSERT_TRUE(read.has_value()) << "option " << options << ": " << ShowBytes(out);
      ASSERT_EQ(VisibleText(*read), VisibleText(utf8)) << "option " << options << "\n" << utf8 << "\n" << *read;
    }
  }
}

// The characters a page reads as outside its tags and comments.
std::u16string CharactersOutsideTags(Encoding e, const std::string& page) {
  std::u16string text = Decode(e, page), out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == u'<') {
      const size_t gt = text.find(u'>', i);
      i = gt == std::u16string::npos ? text.size() : gt;
      continue;
    }
    out += text[i];
  }
  return out;
}

// A lead byte left alone (before "<") and, after tags that rewrites take
// away, bytes that would complete it: the result reads as the same
// characters, and is kept apart only where it must be.
TEST(Encodings, ALoneLeadByteIsNotJoinedToWhatARewriteBringsAfterIt) {
  struct Lead {
    Encoding encoding;
    std::string lead;
    std::vector<std::string> completing, not_completing;
  };
  std::vector<Lead> leads;
  for (int b = 0x81; b <= 0xFC; ++b) {
    if (b > 0x9F && b < 0xE0) continue;
    leads.push_back(
        {Encoding::kCp932, std::string(1, static_cast<char>(b)), {"\xB1", "A", "@", "\x88\x9F"}, {"!", "\x7F"}});
  }
  for (int b = 0xA1; b <= 0xFE; ++b) {
    leads.push_back({Encoding::kEucJp, std::string(1, static_cast<char>(b)), {"\xB0\xA1", "\xA1"}, {"A", "\x8E"}});
  }
  leads.push_back({Encoding::kEucJp, "\x8E", {"\xB1", "\xDF"}, {"\xE0", "A"}});
  leads.push_back({Encoding::kEucJp, "\x8F", {"\xB0\xA1", "\xA1\xFE"}, {"A"}});
  leads.push_back({Encoding::kEucJp, "\x8F\xB0", {"\xA1"}, {"A"}});
  for (int b = 0xC2; b <= 0xF4; ++b) {
    const std::string second = b == 0xE0 ? "\xA0" : b == 0xF0 ? "\x90" : b == 0xF4 ? "\x8F" : "\x80";
    const std::string rest = b < 0xE0 ? "" : b < 0xF0 ? "\x80" : "\x80\x80";
    leads.push_back({Encoding::kUtf8, std::string(1, static_cast<char>(b)), {second + rest}, {"A", "\xC0"}});
    if (!rest.empty()) leads.push_back({Encoding::kUtf8, std::string(1, static_cast<char>(b)) + second, {rest}, {"A"}});
  }
  leads.push_back({Encoding::kIso2022Jp, "\x1b", {"(B", "$B"}, {"(Z", "A"}});
  // The tags between them go: merged emphasis, font sizes, and the
  // generator tag with the empty text before it.
  const std::string templates[][3] = {
      {"<p><b>", "</b><b>", "</b></p>"},
      {"<p><font size=2>", "</font><font size=2>", "</font></p>"},
      {"<p><b>", "</b><meta name=\"GENERATOR\" content=\"x\"><b>", "</b></p>"},
  };
  for (const Lead& lead : leads) {
    for (const auto& t : templates) {
      for (const bool completes : {true, false}) {
        for (const std::string& after : completes ? lead.completing : lead.not_completing) {
          const std::string page = t[0] + lead.lead + t[1] + after + t[2];
          RunState state;
          state.Check1 = AllOptions();
          state.EncodingChoice = lead.encoding;
          const std::string out = RewriteBytes(state, page);
          ASSERT_LT(out.size(), page.size() + 8) << ShowBytes(page);
          EXPECT_EQ(CharactersOutsideTags(lead.encoding, out), CharactersOutsideTags(lead.encoding, page))
              << EncodingName(lead.encoding) << " " << ShowBytes(page) << " -> " << ShowBytes(out);
          EXPECT_EQ(out.find("<!---->") != std::string::npos, completes)
              << EncodingName(lead.encoding) << " " << ShowBytes(page) << " -> " << ShowBytes(out);
        }
      }
    }
  }
}

// Large pages: encoded in pieces on several threads (or, in the encodings
// that carry state, in order) the result is that of one piece, and without
// a rewrite it is the page itself. Characters beyond U+FFFF fall on the
// boundaries of the pieces.
TEST(Encodings, LargePagesComeOutTheSameInPieces) {
  // Two long runs of pairs, one unit apart: a piece boundary falls inside a
  // pair in one of them.
  std::string emoji;
  for (int k = 0; k < 140000; ++k) emoji += "\xF0\x9F\x98\x80";
  std::string utf8, with_pairs = "<p>" + emoji + "x" + emoji + "</p>";
  for (int k = 0; utf8.size() < 2500000; ++k) {
    const std::string part = "<p><b>漢字" + std::to_string(k) + "</b><b>かな</b></p>\r\n<font size=2>鹿</font>";
    utf8 += part;
    with_pairs += part + (k % 7 == 0 ? "\xF0\x9F\x98\x80" : "");
  }
  for (const Encoding e : kEncodings) {
    const std::string page = e == Encoding::kUtf8 ? with_pairs : InEncoding(utf8, e);
    for (const bool rewrite : {false, true}) {
      std::string whole;
      for (const int threads : {1, 8}) {
        RunState state;
        state.Check1 = rewrite ? AllOptions() : InitialOptions();
        state.Threads = threads;
        PageRun run(state, std::string(page));
        std::string out;
        EXPECT_TRUE(run.Encode([&out](std::string_view piece) {
          out.append(piece);
          return true;
        }));
        if (threads == 1) whole = run.EncodeAll();
        EXPECT_TRUE(out == whole) << EncodingName(e) << " " << threads << " threads";
      }
      if (rewrite) {
        EXPECT_LT(whole.size(), page.size()) << EncodingName(e);
      } else {
        EXPECT_TRUE(whole == page) << EncodingName(e);
      }
    }
  }
}

// Every page of the corpus is CP932, found so, and comes out as it does
// when CP932 is named.
TEST(Encodings, AutoReadsEveryCorpusPageAsCp932) {
  const auto paths = test::CorpusPages();
  if (paths.empty()) GTEST_SKIP() << "the shared corpus is not beside the checkout";
  for (const auto& path : paths) {
    const std::string page = test::ReadFileBytes(path);
    ASSERT_EQ(DetectEncoding(page), Encoding::kCp932) << path;
    RunState named;
    named.Check1 = AllOptions();
    named.EncodingChoice = Encoding::kCp932;
    RunState found;
    found.Check1 = AllOptions();
    ASSERT_TRUE(RewriteBytes(found, page) == RewriteBytes(named, page)) << path;
  }
}

}  // namespace
}  // namespace zempral
