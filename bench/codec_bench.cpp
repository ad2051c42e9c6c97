// Throughput of the CP932 codec on about 20 MB of real pages: decode, encode
// and AnsiByteLength run on every page of every run, so their speed matters.
// Also the decode a run makes (the encoding found first), and the round trip
// of the same text in the other encodings.
//
// The pages come from $ZEMPRAL_CORPUS_DIR (default: the corpus beside the checkout),
// repeated until the input reaches the target size; without a corpus the
// input is generated markup, mostly ASCII with some kanji.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "codec/codec.h"

namespace zempral {
namespace {

constexpr size_t kInputBytes = 20 << 20;

std::vector<std::string> CorpusPages() {
  const char* env = std::getenv("ZEMPRAL_CORPUS_DIR");
  std::filesystem::path dir = env != nullptr && *env != '\0' ? env : ZEMPRAL_CORPUS_DIR_DEFAULT;
  std::vector<std::filesystem::path> paths;
  std::error_code ec;
  if (std::filesystem::is_directory(dir, ec)) {
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir, ec)) {
      auto ext = entry.path().extension().string();
      std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
      if (entry.is_regular_file() && (ext == ".htm" || ext == ".html")) paths.push_back(entry.path());
    }
  }
  std::sort(paths.begin(), paths.end());
  std::vector<std::string> pages;
  for (const auto& path : paths) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    pages.push_back(ss.str());
  }
  return pages;
}

// Markup with a kanji phrase (CP932 bytes for 日本語の説明) in every line.
std::string GeneratedPage() {
  std::string page;
  for (int i = 0; i < 200; ++i) {
    page += "<tr><td class=\"name\"><a href=\"page" + std::to_string(i) +
            ".html\">item</a></td><td>\x93\xFA\x96\x7B\x8C\xEA\x82\xCC\x90\xE0\x96\xBE</td></tr>\r\n";
  }
  return page;
}

// The benchmark input: pages concatenated up to kInputBytes, and the same
// bytes cut back into their pages.
struct Input {
  std::string all;
  std::vector<std::string_view> pages;
};

const Input& GetInput() {
  static const Input input = [] {
    std::vector<std::string> pages = CorpusPages();
    if (pages.empty()) pages.push_back(GeneratedPage());
    Input in;
    in.all.reserve(kInputBytes + (1 << 20));
    std::vector<size_t> ends;
    while (in.all.size() < kInputBytes) {
      for (const std::string& page : pages) {
        in.all += page;
        ends.push_back(in.all.size());
      }
    }
    size_t begin = 0;
    for (size_t end : ends) {
      in.pages.push_back(std::string_view(in.all).substr(begin, end - begin));
      begin = end;
    }
    return in;
  }();
  return input;
}

// One call on the whole 20 MB, which includes the cost of fresh output
// memory, on as many threads as the argument says (a run that rewrites one
// large file at a time uses up to eight).
void BM_DecodeAnsi(benchmark::State& state) {
  const std::string& input = GetInput().all;
  const auto threads = static_cast<int>(state.range(0));
  for (auto _ : state) benchmark::DoNotOptimize(DecodeAnsi(input, threads));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * input.size()));
}

void BM_EncodeAnsi(benchmark::State& state) {
  const std::string& input = GetInput().all;
  std::u16string text = DecodeAnsi(input);
  for (auto _ : state) benchmark::DoNotOptimize(EncodeAnsi(text));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * input.size()));
}

void BM_AnsiByteLength(benchmark::State& state) {
  const std::string& input = GetInput().all;
  std::u16string text = DecodeAnsi(input);
  for (auto _ : state) benchmark::DoNotOptimize(AnsiByteLength(text));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * input.size()));
}

// Decode and encode of the whole 20 MB, each on as many threads as the
// argument says (a run of the program also encodes on several threads, in
// pieces as it writes); the same on generated markup that is ASCII but for
// a kanji phrase a line.
void RoundTrip(benchmark::State& state, const std::string& input) {
  const auto threads = static_cast<int>(state.range(0));
  for (auto _ : state) {
    std::u16string text = DecodeAnsi(input, threads);
    benchmark::DoNotOptimize(EncodeAnsi(text, nullptr, threads));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * input.size()));
}

void BM_RoundTrip(benchmark::State& state) { RoundTrip(state, GetInput().all); }

void BM_RoundTripGenerated(benchmark::State& state) {
  static const std::string input = [] {
    const std::string page = GeneratedPage();
    std::string all;
    while (all.size() < kInputBytes) all += page;
    return all;
  }();
  RoundTrip(state, input);
}

// One call a page, as a run uses the codec.
void BM_DecodeAnsiPerPage(benchmark::State& state) {
  const Input& input = GetInput();
  for (auto _ : state) {
    for (std::string_view page : input.pages) benchmark::DoNotOptimize(DecodeAnsi(page));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * input.all.size()));
}

void BM_EncodeAnsiPerPage(benchmark::State& state) {
  const Input& input = GetInput();
  std::vector<std::u16string> texts;
  for (std::string_view page : input.pages) texts.push_back(DecodeAnsi(page));
  for (auto _ : state) {
    for (const std::u16string& text : texts) benchmark::DoNotOptimize(EncodeAnsi(text));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * input.all.size()));
}

// The decode of a run: the page's encoding found (CP932 here), then decoded.
void BM_DecodePage(benchmark::State& state) {
  const std::string& input = GetInput().all;
  const auto threads = static_cast<int>(state.range(0));
  for (auto _ : state) benchmark::DoNotOptimize(DecodePage(std::string(input), Encoding::kAuto, threads));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * input.size()));
}

void BM_DetectEncoding(benchmark::State& state) {
  const std::string& input = GetInput().all;
  for (auto _ : state) benchmark::DoNotOptimize(DetectEncoding(input));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * input.size()));
}

// The text of the 20 MB in each of the other encodings, decoded and encoded
// back (on one thread: these codecs decode in one piece).
void BM_RoundTripIn(benchmark::State& state) {
  const auto encoding = static_cast<Encoding>(state.range(0));
  const std::string input = Encode(encoding, DecodeAnsi(GetInput().all));
  for (auto _ : state) benchmark::DoNotOptimize(Encode(encoding, Decode(encoding, input)));
  state.SetLabel(std::string(EncodingName(encoding)));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * input.size()));
}

BENCHMARK(BM_DecodeAnsi)->Arg(1)->Arg(8)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodePage)->Arg(1)->Arg(8)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DetectEncoding)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RoundTripIn)
    ->Arg(static_cast<int>(Encoding::kEucJp))
    ->Arg(static_cast<int>(Encoding::kIso2022Jp))
    ->Arg(static_cast<int>(Encoding::kUtf8))
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EncodeAnsi)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AnsiByteLength)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RoundTrip)->Arg(1)->Arg(8)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RoundTripGenerated)->Arg(1)->Arg(8)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeAnsiPerPage)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EncodeAnsiPerPage)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace zempral

BENCHMARK_MAIN();
