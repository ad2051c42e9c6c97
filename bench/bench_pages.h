// Inputs for the benchmarks, made at run time: corpus pages concatenated to
// a given size (from ZEMPRAL_CORPUS_DIR or the corpus beside the checkout),
// or generated legacy markup when the corpus is absent.
#pragma once

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace zempral::bench {

inline std::string CorpusDir() {
  const char* env = std::getenv("ZEMPRAL_CORPUS_DIR");
  return env ? env : ZEMPRAL_CORPUS_DIR_DEFAULT;
}

inline std::vector<std::filesystem::path> CorpusPagePaths() {
  std::vector<std::filesystem::path> pages;
  std::error_code ec;
  if (std::filesystem::is_directory(CorpusDir(), ec)) {
    for (auto& e : std::filesystem::recursive_directory_iterator(CorpusDir())) {
      const auto ext = e.path().extension().string();
      if (e.is_regular_file() && (ext == ".htm" || ext == ".html")) pages.push_back(e.path());
    }
  }
  std::sort(pages.begin(), pages.end());
  return pages;
}

inline std::string ReadPage(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

inline std::string ConcatenatedCorpus(size_t bytes) {
  const std::vector<std::filesystem::path> pages = CorpusPagePaths();
  std::string all;
  if (pages.empty()) {
    const std::string block =
        "<p align=\"center\"><font size=\"+1\"><b>\x8C\xC3\x82\xA2\x83\x79\x81\x5B\x83\x57</b></font></p>\r\n"
        "<blockquote><font size=2>text text text</font><br></blockquote>\r\n"
        "<table><tr><td align=\"center\"><b>cell</b></td></tr></table>\r\n";
    while (all.size() < bytes) all += block;
    return all;
  }
  while (all.size() < bytes) {
    for (const auto& p : pages) {
      all += ReadPage(p);
      if (all.size() >= bytes) break;
    }
  }
  return all;
}

// Pages picked evenly across the corpus to about 200 KB, repeated to
// `bytes`: every size has the same mix of markup, so time per byte at
// different sizes shows how the run grows, not how the pages differ.
inline std::string SameMixPage(size_t bytes) {
  const std::vector<std::filesystem::path> pages = CorpusPagePaths();
  if (pages.empty()) return ConcatenatedCorpus(bytes);
  std::string sample;
  for (size_t stride = pages.size(); stride >= 1 && sample.size() < (200u << 10); stride /= 2) {
    sample.clear();
    for (size_t k = 0; k < pages.size() && sample.size() < (200u << 10); k += stride) sample += ReadPage(pages[k]);
    if (stride == 1) break;
  }
  std::string all;
  while (all.size() < bytes) all += sample;
  return all;
}

}  // namespace zempral::bench
