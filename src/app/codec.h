// Lossless conversion between CP932 bytes (the Japanese ANSI code page) and
// the engine's text: one 16-bit unit per character.
//
// ASCII decodes to itself, every canonical CP932 character to its Unicode code
// point, and everything else (duplicate mappings that would not come back
// byte-identical, undecodable bytes, unassigned pairs) to a unit that never
// equals an ASCII character and encodes back to exactly its original bytes.
// So EncodeAnsi(DecodeAnsi(b)) == b for every byte string b.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace zempral {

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
