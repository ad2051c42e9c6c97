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

inline std::string ConcatenatedCorpus(size_t bytes) {
  std::vector<std::filesystem::path> pages;
  std::error_code ec;
  if (std::filesystem::is_directory(CorpusDir(), ec)) {
    for (auto& e : std::filesystem::recursive_directory_iterator(CorpusDir())) {
      const auto ext = e.path().extension().string();
      if (e.is_regular_file() && (ext == ".htm" || ext == ".html")) pages.push_back(e.path());
    }
  }
  std::sort(pages.begin(), pages.end());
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
      std::ifstream in(p, std::ios::binary);
      std::ostringstream ss;
      ss << in.rdbuf();
      all += ss.str();
      if (all.size() >= bytes) break;
    }
  }
  return all;
}

}  // namespace zempral::bench
