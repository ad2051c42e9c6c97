// The codec of each encoding, behind the interface of codec.h (which picks
// one by the page's encoding). Every decode is lossless; every encoder
// writes at most PageEncoder::Room bytes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "codec/codec.h"

namespace zempral::codecs {

// What KeepUndecodableApart needs of an encoding: the byte a unit (after
// the unit `before`) stands for when it is a lead byte that decoded alone
// (-1 otherwise), and how many bytes the decoder takes as one character at
// p (at least 1).
struct LeadRules {
  int (*lone_lead)(char16_t before, char16_t unit);
  size_t (*char_length)(const unsigned char* p, const unsigned char* end);
};

// CP932 (codec.cpp). `lone_leads` is set when a lead byte decoded alone.
std::u16string DecodeCp932(std::string&& bytes, int threads, bool& lone_leads);
extern const LeadRules kCp932Rules;

// EUC-JP (jis_codec.cpp).
std::u16string DecodeEucJp(std::string_view bytes, bool& lone_leads);
char* EncodeEucJpInto(std::u16string_view text, char* dst, int64_t& unencodable);
int64_t EucJpByteLength(std::u16string_view text);
extern const LeadRules kEucJpRules;

// ISO-2022-JP (jis_codec.cpp), with the same sets through the same tables.
// `lone_escapes` is set when an ESC began no escape sequence.
std::u16string DecodeIso2022Jp(std::string_view bytes, bool& lone_escapes);
char* EncodeIso2022JpInto(PageEncoder::IsoState& state, std::u16string_view text, char* dst, int64_t& unencodable);
int64_t Iso2022JpByteLength(std::u16string_view text);
extern const LeadRules kIso2022JpRules;
// Whether the bytes at p begin an escape sequence that designates a
// Japanese set (for detection).
bool IsJisDesignation(const unsigned char* p, const unsigned char* end);

// UTF-8 (utf8_codec.cpp). `high` is a high surrogate held back from the
// end of the text before.
std::u16string DecodeUtf8(std::string_view bytes, bool& lone_leads);
char* EncodeUtf8Into(char16_t& high, std::u16string_view text, char* dst, int64_t& unencodable);
int64_t Utf8ByteLength(std::u16string_view text);
// Whether every byte of 0x80 and above is part of a valid UTF-8 character,
// and there is at least one (for detection).
bool IsValidUtf8WithMultiByte(std::string_view bytes);
extern const LeadRules kUtf8Rules;

// Whether every byte of 0x80 and above is part of an assigned EUC-JP
// character, and there is at least one (for detection).
bool IsValidEucJpWithMultiByte(std::string_view bytes);

}  // namespace zempral::codecs
