// Lossless conversion between a page's bytes and the engine's text: one
// 16-bit unit per character (a character beyond U+FFFF of a UTF-8 page takes
// a surrogate pair).
//
// Four encodings: CP932 (the Japanese ANSI code page), EUC-JP, ISO-2022-JP
// and UTF-8. ASCII decodes to itself, every canonical character to its
// Unicode code point, and everything else (duplicate mappings that would not
// come back byte-identical, undecodable bytes, unassigned pairs, the escape
// sequences of ISO-2022-JP) to a unit that never equals an ASCII character
// and encodes back to exactly its original bytes. So Encode(e, Decode(e, b))
// == b for every byte string b and encoding e.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace zempral {

enum class Encoding : uint8_t { kAuto, kCp932, kEucJp, kIso2022Jp, kUtf8 };

// "auto", "cp932", "euc-jp", "iso-2022-jp", "utf-8": the names of the
// command line.
std::string_view EncodingName(Encoding encoding);
std::optional<Encoding> EncodingFromName(std::string_view name);

// A page that `auto` will not read: UTF-16, UTF-32, or NUL bytes where its
// markup should be. what() is the message for the user, in Japanese.
class UnsupportedEncoding : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The encoding of a page, in this order: a byte order mark (UTF-8; UTF-16
// and UTF-32 are refused), ISO-2022-JP escape sequences before any byte of
// 0x80 or above, the charset of a meta tag in the first 4 KB, which decoding
// is valid (UTF-8 with a multi-byte character, then EUC-JP), and CP932 when
// nothing decides. Throws UnsupportedEncoding.
Encoding DetectEncoding(std::string_view bytes);

struct DecodedPage {
  std::u16string text;
  Encoding encoding = Encoding::kCp932;  // never kAuto
  // Whether some undecodable byte could start a character with bytes that
  // follow it once a rewrite takes away what stood between them
  // (KeepUndecodableApart is needed then).
  bool may_join = false;
};
// Decodes a page in `choice`, or in what DetectEncoding finds for kAuto
// (which may throw UnsupportedEncoding). The bytes' memory goes back to the
// system as they are read; a large CP932 page is decoded in parts on up to
// `threads` threads at once.
DecodedPage DecodePage(std::string&& bytes, Encoding choice, int threads = 1);

// Decode and encode in one encoding (not kAuto). Units that no decode
// produces and that have no form in the encoding are written as '?';
// `unencodable`, when given, receives how many there were.
std::u16string Decode(Encoding encoding, std::string_view bytes);
std::string Encode(Encoding encoding, std::u16string_view text, int64_t* unencodable = nullptr);
// The number of bytes Encode(encoding, text) has. For ISO-2022-JP the count
// leaves out escape sequences the encoder adds where a rewrite has put a
// character in a stretch of another set (which no decode gives).
int64_t PageByteLength(Encoding encoding, std::u16string_view text);

// Where a rewrite has put a lone lead byte (or an incomplete sequence)
// directly before bytes that would complete it into a character, puts an
// empty comment "<!---->" between them, so that the page reads as the same
// characters as before. Decoded text never has such a place, so only
// rewritten text is changed. Returns whether anything was inserted.
// (ISO-2022-JP keeps such bytes apart in its encoder, with an escape.)
bool KeepUndecodableApart(Encoding encoding, std::u16string& text);

// Writes text in an encoding piece after piece, as if all of it were one
// text: ISO-2022-JP carries its shift state from piece to piece, and UTF-8
// a surrogate pair cut between two pieces.
class PageEncoder {
 public:
  explicit PageEncoder(Encoding encoding);
  // The most bytes Into writes for `units` units.
  static size_t Room(Encoding encoding, size_t units);
  // Encodes text to dst, which has Room(encoding, text.size()) bytes; returns
  // the end of what was written.
  char* Into(std::u16string_view text, char* dst);
  // What is still held back, at the end of the text (room: Room(encoding, 0)).
  char* Finish(char* dst);
  // How many bytes Into(text) would write, as if it had: the exact count,
  // also for ISO-2022-JP.
  int64_t Count(std::u16string_view text);
  int64_t Unencodable() const { return unencodable_; }
  // Whether pieces may also be encoded apart, each with an encoder of its
  // own, and put together: true where no state is carried.
  static bool Stateless(Encoding encoding);

  // The state ISO-2022-JP carries: the set the last escape sequence chose
  // (and which sequence), whether SO shifted to katakana, and whether a byte
  // of a two-byte set waits for its second.
  struct IsoState {
    uint8_t set = 0;
    uint8_t escape = 0;
    bool shifted = false;
    bool open = false;
  };

 private:
  Encoding encoding_;
  int64_t unencodable_ = 0;
  IsoState iso_;
  char16_t high_ = 0;  // UTF-8: a high surrogate at the end of the last piece
};

// The CP932 codec, the one most pages use, directly.
// A large page is decoded in parts on up to `threads` threads at once.
std::u16string DecodeAnsi(std::string_view bytes, int threads = 1);
// The same for bytes the caller gives up: their memory goes back to the
// system as they are read, so a large page and its decode are never held
// whole at the same time.
std::u16string DecodeOwnedAnsi(std::string&& bytes, int threads = 1);

// Units that no decode produces and that have no CP932 form are written as
// '?'; `unencodable`, when given, receives how many there were. A large text
// is encoded in parts on up to `threads` threads at once.
std::string EncodeAnsi(std::u16string_view text, int64_t* unencodable = nullptr, int threads = 1);

// EncodeAnsi into memory at dst with room for 2 * text.size() bytes;
// returns the end of what was written and adds the unencodable units to
// *unencodable when given.
char* EncodeAnsiInto(std::u16string_view text, char* dst, int64_t* unencodable = nullptr);

// The number of bytes EncodeAnsi(text) has.
int64_t AnsiByteLength(std::u16string_view text);

}  // namespace zempral
