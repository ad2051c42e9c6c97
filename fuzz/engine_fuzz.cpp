// Fuzz target over the whole engine: bytes in, decode, one run with option
// values taken from the input's first two bytes (the top two bits choose
// the extra rewrites: none, the first half, the second half or all), encode.
//
// What must hold for every input: the run returns (no crash, no hang), with
// every option clear the output is the input byte for byte, and the output
// has no character that cannot be written back in the code page. Also: the
// page tokenized in parts (as a long page is on several threads) gives the
// tokens of one reading.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "codec/codec.h"
#include "engine/run_driver.h"
#include "tokens/run_state.h"
#include "tokens/tokenizer.h"

namespace {

void Check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "property failed: %s\n", what);
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace zempral;
  if (size < 2) return 0;
  // Ten option bits; option 6 is greyed (2) when its bit is clear.
  const unsigned bits = data[0] | (static_cast<unsigned>(data[1] & 3) << 8);
  const std::string_view page(reinterpret_cast<const char*>(data + 2), size - 2);

  Options options{};
  for (int i = 0; i < kOptionCount; ++i) options[i] = (bits >> i) & 1;
  if (options[6] == 0 && (data[1] & 4)) options[6] = 2;

  const unsigned extra_bits = data[1] >> 6;
  Extras extras{};
  for (int i = 0; i < kExtraCount; ++i)
    extras[static_cast<size_t>(i)] = ((extra_bits >> (2 * i / kExtraCount)) & 1) != 0;

  RunState state;
  state.Check1 = options;
  state.Extra = extras;
  state.InputLength = static_cast<int64_t>(page.size());
  Text document = DecodeAnsi(page);
  RunPasses(state, document);
  int64_t unencodable = 0;
  const std::string out = EncodeAnsi(document, &unencodable);
  Check(unencodable == 0, "output has characters outside the code page");
  Check(AnsiByteLength(document) == static_cast<int64_t>(out.size()), "byte length disagrees with the encoding");
  Check(!state.TokensValid && state.TokenList.Size() == 0, "run left tokens behind");

  // The first tokenization, in one reading and in 2 to 9 parts.
  const size_t parts = 2 + ((data[1] >> 3) & 7);
  RunState one;
  RunState split;
  for (RunState* s : {&one, &split}) {
    s->Check1 = options;
    Text d = DecodeAnsi(page);
    AdoptDocument(*s, d);
    s->MayOverwriteSource = true;
    TokenizeWithParts(*s, d, s == &one ? 1 : parts);
  }
  Check(one.TokenList.Size() == split.TokenList.Size(), "tokenizing in parts gives another number of tokens");
  for (int64_t i = 0; i < one.TokenList.Size(); ++i) {
    Check(one.TokenList.At(i) == split.TokenList.At(i), "tokenizing in parts gives another token");
  }
  Check(one.TokenList.JoinedBytes() == split.TokenList.JoinedBytes(), "tokenizing in parts gives another byte count");

  bool any = extra_bits != 0;
  for (int i = 0; i < kOptionCount; ++i) any = any || options[i] != 0;
  if (!any) Check(out == page, "with no option the page must come back unchanged");

  // The same page read as one of the encodings (by the input's length, so
  // that no option bit is taken): the run returns, and with no option the
  // page comes back byte for byte.
  static constexpr Encoding kEncodings[] = {Encoding::kEucJp, Encoding::kIso2022Jp, Encoding::kUtf8, Encoding::kAuto};
  RunState other;
  other.Check1 = options;
  other.Extra = extras;
  other.EncodingChoice = kEncodings[size % 4];
  std::string again;
  try {
    again = RewriteBytes(other, page);
  } catch (const UnsupportedEncoding&) {
    // Only a page that auto-detection refuses (UTF-16 and the like) may
    // throw; a named encoding reads any bytes.
    Check(other.EncodingChoice == Encoding::kAuto, "a named encoding refused a page");
    return 0;
  }
  if (!any) Check(again == page, "with no option the page must come back unchanged in every encoding");
  return 0;
}
