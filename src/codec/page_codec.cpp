// The encoding-level interface of codec.h: names, detection, and the choice
// of codec for each encoding.
#include <algorithm>
#include <array>
#include <cctype>
#include <cstring>

#include "codec/codec.h"
#include "codec/codec_blocks.h"
#include "codec/page_codecs.h"

namespace zempral {
namespace {

constexpr std::array<std::string_view, 5> kNames = {"auto", "cp932", "euc-jp", "iso-2022-jp", "utf-8"};

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool StartsWith(std::string_view bytes, std::string_view prefix) { return bytes.substr(0, prefix.size()) == prefix; }

// The encoding a charset name stands for, ignoring letter case.
std::optional<Encoding> CharsetEncoding(std::string_view name) {
  std::string lower(name);
  std::ranges::transform(lower, lower.begin(), Lower);
  for (const char* n : {"shift_jis", "shift-jis", "x-sjis", "sjis", "windows-31j", "cp932", "ms_kanji"}) {
    if (lower == n) return Encoding::kCp932;
  }
  if (lower == "euc-jp" || lower == "x-euc-jp") return Encoding::kEucJp;
  if (lower == "iso-2022-jp") return Encoding::kIso2022Jp;
  if (lower == "utf-8" || lower == "utf8") return Encoding::kUtf8;
  return std::nullopt;
}

size_t FindIgnoringCase(std::string_view text, std::string_view lower_word, size_t from) {
  for (size_t i = from; i + lower_word.size() <= text.size(); ++i) {
    size_t m = 0;
    while (m < lower_word.size() && Lower(text[i + m]) == lower_word[m]) ++m;
    if (m == lower_word.size()) return i;
  }
  return std::string_view::npos;
}

// The encoding of the first meta tag in `head` whose charset (of a
// charset attribute, or in the content of a Content-Type http-equiv) names
// a known one.
std::optional<Encoding> MetaCharset(std::string_view head) {
  for (size_t meta = FindIgnoringCase(head, "<meta", 0); meta != std::string_view::npos;
       meta = FindIgnoringCase(head, "<meta", meta + 5)) {
    const std::string_view tag = head.substr(meta, head.find('>', meta) - meta);
    const bool content_type = FindIgnoringCase(tag, "content-type", 0) != std::string_view::npos;
    for (size_t at = FindIgnoringCase(tag, "charset", 0); at != std::string_view::npos;
         at = FindIgnoringCase(tag, "charset", at + 7)) {
      // Elsewhere than in a Content-Type, only an attribute of that name.
      if (!content_type && !std::isspace(static_cast<unsigned char>(tag[at - 1]))) continue;
      size_t i = at + 7;
      while (i < tag.size() && tag[i] == ' ') ++i;
      if (i >= tag.size() || tag[i] != '=') continue;
      ++i;
      while (i < tag.size() && (tag[i] == ' ' || tag[i] == '"' || tag[i] == '\'')) ++i;
      size_t e = i;
      while (e < tag.size() &&
             (std::isalnum(static_cast<unsigned char>(tag[e])) || std::strchr("-_.:", tag[e]) != nullptr))
        ++e;
      if (const auto found = CharsetEncoding(tag.substr(i, e - i))) return found;
    }
  }
  return std::nullopt;
}

// Whether an ISO-2022-JP escape sequence that chooses a Japanese set comes
// before any byte of 0x80 or above (which ISO-2022-JP never has; a page
// of another encoding may quote a mail in it).
bool HasJisEscapes(std::string_view bytes) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const unsigned char* const end = p + bytes.size();
  // The ASCII before the first other byte, read a block at a time.
  const unsigned char* ascii_end = end;
  codec_blocks::WalkNonAscii(p, end, [&ascii_end](const unsigned char* q) {
    ascii_end = q;
    return size_t{0};
  });
  while ((p = static_cast<const unsigned char*>(std::memchr(p, 0x1B, static_cast<size_t>(ascii_end - p)))) != nullptr) {
    if (codecs::IsJisDesignation(p, end)) return true;
    ++p;
  }
  return false;
}

// Whether a NUL byte stands next to "<" in the first 4 KB: UTF-16 or
// UTF-32 without a byte order mark.
bool HasNulMarkup(std::string_view head) {
  for (size_t i = head.find('<'); i != std::string_view::npos; i = head.find('<', i + 1)) {
    if ((i > 0 && head[i - 1] == '\0') || (i + 1 < head.size() && head[i + 1] == '\0')) return true;
  }
  return false;
}

const codecs::LeadRules* RulesOf(Encoding encoding) {
  switch (encoding) {
    case Encoding::kEucJp: return &codecs::kEucJpRules;
    case Encoding::kIso2022Jp: return &codecs::kIso2022JpRules;
    case Encoding::kUtf8: return &codecs::kUtf8Rules;
    default: return &codecs::kCp932Rules;
  }
}

}  // namespace

std::string_view EncodingName(Encoding encoding) { return kNames[static_cast<size_t>(encoding)]; }

std::optional<Encoding> EncodingFromName(std::string_view name) {
  for (size_t k = 0; k < kNames.size(); ++k) {
    if (kNames[k] == name) return static_cast<Encoding>(k);
  }
  return std::nullopt;
}

Encoding DetectEncoding(std::string_view bytes) {
  if (StartsWith(bytes, "\xEF\xBB\xBF")) return Encoding::kUtf8;
  if (StartsWith(bytes, std::string_view("\xFF\xFE\0\0", 4)) ||
      StartsWith(bytes, std::string_view("\0\0\xFE\xFF", 4))) {
    throw UnsupportedEncoding("UTF-32 のページは扱えません");
  }
  if (StartsWith(bytes, "\xFF\xFE") || StartsWith(bytes, "\xFE\xFF"))
    throw UnsupportedEncoding("UTF-16 のページは扱えません");
  const std::string_view head = bytes.substr(0, 4096);
  if (HasNulMarkup(head))
    throw UnsupportedEncoding("UTF-16 か UTF-32 のページは扱えません（タグの隣に NUL バイトがあります）");
  if (HasJisEscapes(bytes)) return Encoding::kIso2022Jp;
  if (const auto meta = MetaCharset(head)) return *meta;
  if (codecs::IsValidUtf8WithMultiByte(bytes)) return Encoding::kUtf8;
  if (codecs::IsValidEucJpWithMultiByte(bytes)) return Encoding::kEucJp;
  return Encoding::kCp932;
}

DecodedPage DecodePage(std::string&& bytes, Encoding choice, int threads) {
  DecodedPage page;
  page.encoding = choice == Encoding::kAuto ? DetectEncoding(bytes) : choice;
  switch (page.encoding) {
    case Encoding::kEucJp: page.text = codecs::DecodeEucJp(bytes, page.may_join); break;
    case Encoding::kIso2022Jp: page.text = codecs::DecodeIso2022Jp(bytes, page.may_join); break;
    case Encoding::kUtf8: page.text = codecs::DecodeUtf8(bytes, page.may_join); break;
    default:
      page.encoding = Encoding::kCp932;
      page.text = codecs::DecodeCp932(std::move(bytes), threads, page.may_join);
  }
  // The bytes are given up, as the caller expects.
  std::string().swap(bytes);
  return page;
}

std::u16string Decode(Encoding encoding, std::string_view bytes) {
  return DecodePage(std::string(bytes), encoding).text;
}

std::string Encode(Encoding encoding, std::u16string_view text, int64_t* unencodable) {
  PageEncoder encoder(encoding);
  std::string out;
  out.resize_and_overwrite(PageEncoder::Room(encoding, text.size()), [&](char* const begin, size_t) {
    char* end = encoder.Into(text, begin);
    end = encoder.Finish(end);
    return static_cast<size_t>(end - begin);
  });
  if (unencodable != nullptr) *unencodable = encoder.Unencodable();
  return out;
}

int64_t PageByteLength(Encoding encoding, std::u16string_view text) {
  switch (encoding) {
    case Encoding::kEucJp: return codecs::EucJpByteLength(text);
    case Encoding::kIso2022Jp: return codecs::Iso2022JpByteLength(text);
    case Encoding::kUtf8: return codecs::Utf8ByteLength(text);
    default: return AnsiByteLength(text);
  }
}

bool KeepUndecodableApart(Encoding encoding, std::u16string& text) {
  const codecs::LeadRules& rules = *RulesOf(encoding);
  std::u16string out;
  size_t copied = 0;  // text before this is in `out` already (once anything was inserted)
  for (size_t i = 0; i < text.size(); ++i) {
    // ESC is the one ASCII unit that may begin more (in ISO-2022-JP).
    if (text[i] < 0x80 && text[i] != 0x1B) continue;
    const int lead = rules.lone_lead(i > 0 ? text[i - 1] : u'\0', text[i]);
    if (lead < 0) continue;
    // The bytes that would follow it: a character takes four at most, and
    // each unit at least one.
    unsigned char bytes[32];
    bytes[0] = static_cast<unsigned char>(lead);
    PageEncoder next(encoding);
    const std::u16string_view after = std::u16string_view(text).substr(i + 1, 3);
    char* const end = next.Into(after, reinterpret_cast<char*>(bytes + 1));
    if (rules.char_length(bytes, reinterpret_cast<unsigned char*>(end)) == 1) continue;
    out.append(text, copied, i + 1 - copied);
    out += u"<!---->";
    copied = i + 1;
  }
  if (out.empty()) return false;
  out.append(text, copied);
  text = std::move(out);
  return true;
}

PageEncoder::PageEncoder(Encoding encoding) : encoding_(encoding) {}

size_t PageEncoder::Room(Encoding encoding, size_t units) {
  // Beyond its own bytes, an ISO-2022-JP character may need SI and an
  // escape sequence first; a UTF-8 piece may begin with the low half of a
  // pair whose high half the last piece held back.
  constexpr size_t kSlack = 8;
  switch (encoding) {
    case Encoding::kEucJp:
    case Encoding::kUtf8: return 3 * units + kSlack;
    case Encoding::kIso2022Jp: return 7 * units + kSlack;
    default: return 2 * units + kSlack;
  }
}

bool PageEncoder::Stateless(Encoding encoding) {
  return encoding == Encoding::kCp932 || encoding == Encoding::kEucJp || encoding == Encoding::kAuto;
}

char* PageEncoder::Into(std::u16string_view text, char* dst) {
  switch (encoding_) {
    case Encoding::kEucJp: return codecs::EncodeEucJpInto(text, dst, unencodable_);
    case Encoding::kIso2022Jp: return codecs::EncodeIso2022JpInto(iso_, text, dst, unencodable_);
    case Encoding::kUtf8: return codecs::EncodeUtf8Into(high_, text, dst, unencodable_);
    default: return EncodeAnsiInto(text, dst, &unencodable_);
  }
}

char* PageEncoder::Finish(char* dst) {
  if (high_ != 0) {
    *dst++ = '?';
    ++unencodable_;
    high_ = 0;
  }
  return dst;
}

int64_t PageEncoder::Count(std::u16string_view text) {
  constexpr size_t kChunk = 4096;
  std::array<char, 7 * kChunk + 8> buffer;
  int64_t total = 0;
  for (size_t at = 0; at < text.size(); at += kChunk) {
    total += Into(text.substr(at, kChunk), buffer.data()) - buffer.data();
  }
  return total;
}

}  // namespace zempral
