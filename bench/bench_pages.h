// Inputs for the benchmarks, made at run time: corpus pages concatenated to
// a given size (from ZEMPRAL_CORPUS_DIR or the corpus beside the checkout),
// or generated legacy markup when the corpus is absent; the bundled sample
// page repeated; generated font-heavy homepages; nested font elements.
#pragma once

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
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

// samples/legacy-page.htm repeated to at least `bytes`: dense legacy
// markup, about 8 font tags and 65 tags a kilobyte.
inline std::string SamplePage(size_t bytes) {
  const std::string one = ReadPage(ZEMPRAL_SAMPLE_PAGE);
  std::string all;
  if (one.empty()) return all;
  all.reserve(bytes + one.size());
  while (all.size() < bytes) all += one;
  return all;
}

// The font sizes and the Shift_JIS words (kana and kanji of two bytes a
// character, and ASCII) of HomepageMix.
inline constexpr const char* kHomepageSizes[] = {"1",  "2",     "2",      "3",   "4", "5", "+1",
                                                 "-1", "\"2\"", "\"+2\"", "'3'", "7", "+7"};
inline constexpr const char* kHomepageWords[] = {"\x82\xb1\x82\xf1\x82\xc9\x82\xbf\x82\xcd",
                                                 "\x8d\x58\x90\x56\x97\x9a\x97\xf0",
                                                 "\x83\x7a\x81\x5b\x83\x80",
                                                 "link",
                                                 "2003",
                                                 "\x93\xfa\x8b\x4c"};

// Generated personal homepages of the kind the tool is for, one after
// another to at least `bytes`: font elements of every size and form around
// most texts (runs of equal sizes, nested ones, colours and faces), centred
// headings, bold cells and paragraphs, blockquotes of small print, link
// lists. The same page for the same size on every machine.
inline std::string HomepageMix(size_t bytes) {
  // Every draw is a statement of its own, so that the page does not depend
  // on the order a compiler evaluates arguments in.
  std::mt19937 rng(26);
  const auto below = [&rng](unsigned n) { return static_cast<unsigned>(rng() % n); };
  const auto size = [&] { return kHomepageSizes[below(std::size(kHomepageSizes))]; };
  // A line of text: a few words.
  const auto text = [&] {
    std::string line;
    for (unsigned k = 2 + below(8); k > 0; --k) line += kHomepageWords[below(std::size(kHomepageWords))];
    return line;
  };
  const auto font = [&](const std::string& inner, const char* sized) {
    std::string tag = "<font size=";
    tag += sized;
    if (below(10) < 3) tag += " color=\"#" + std::to_string(100000 + below(900000)) + "\"";
    if (below(10) == 0)
      tag = "<font face=\"\x82\x6c\x82\x72 \x82\x6f\x83\x53\x83\x56\x83\x62\x83\x4e\"" + tag.substr(5);
    return tag + ">" + inner + "</font>";
  };
  const auto block = [&](const auto& self, int depth) -> std::string {
    const std::string w = text();
    const char* sized = size();
    switch (below(14)) {
      case 0: return "<center>" + font("<b>" + w + "</b>", sized) + "</center>\r\n";
      case 1: return "<p align=\"center\">" + font(w, sized) + "</p>\r\n";
      case 2: {
        static constexpr const char* kBetween[] = {"<br>\r\n", " ", "\r\n", ""};
        std::string run;
        for (unsigned k = 2 + below(4); k > 0; --k) {
          run += font(text(), sized);
          run += kBetween[below(std::size(kBetween))];
        }
        return run;
      }
      case 3: {
        const std::string cell = font(text(), sized);
        return "<table border=1><tr><td><b>" + w + "</b></td><td>" + cell + "</td></tr></table>\r\n";
      }
      case 4: {
        if (depth >= 3) return w + "<br>\r\n";
        std::string inner = self(self, depth + 1);
        inner += self(self, depth + 1);
        return font(inner, sized);
      }
      case 5: {
        const std::string first = font(w, "2");
        return "<blockquote>" + first + "<br>\r\n" + font(text(), "2") + "</blockquote>\r\n";
      }
      case 6: return "<b>" + w + "</b><b>" + text() + "</b>\r\n";
      case 7: return font(font(w, "2"), "+1") + "\r\n";
      case 8: return "<font size=2><font color=red>" + w + "</font></font><br>\r\n";
      case 9: return "<hr>\r\n<a href=\"diary.htm\">" + font(w, "2") + "</a><br>\r\n";
      case 10: return "<p><b>" + w + "</b></p>\r\n";
      default: return "<p>" + w + text() + "<br>\r\n" + text() + "</p>\r\n";
    }
  };
  std::string all;
  while (all.size() < bytes) {
    all +=
        "<html>\r\n<head>\r\n<meta name=\"GENERATOR\" content=\"Homepage Builder\">\r\n<title>home</title>\r\n"
        "</head>\r\n<body bgcolor=\"#FFFFFF\">\r\n";
    for (unsigned k = 20 + below(180); k > 0; --k) all += block(block, 0);
    all += "</body>\r\n</html>\r\n";
  }
  return all;
}

// Font elements of mixed sizes and little else, nested up to seven deep and
// side by side, to at least `bytes`: the worst kind of page for the font
// size rewrites (nearly every tag a font tag, runs of one size broken and
// taken up again at every depth, a third of the elements the size of the
// one around them). The elements balance, so every rewrite works on the
// page whole. The same page for the same size on every machine.
inline std::string NestedFonts(size_t bytes) {
  std::mt19937 rng(7);
  const auto below = [&rng](unsigned n) { return static_cast<unsigned>(rng() % n); };
  std::string all = "<html>\r\n<body>\r\n";
  const auto element = [&](const auto& self, int depth, const char* around) -> void {
    const char* sized = below(3) == 0 ? around : kHomepageSizes[below(std::size(kHomepageSizes))];
    all += "<font size=";
    all += sized;
    all += ">";
    const unsigned children = depth >= 6 ? 0 : below(4);
    for (unsigned k = 0; k < children; ++k) {
      if (below(3) == 0) all += kHomepageWords[below(std::size(kHomepageWords))];
      self(self, depth + 1, sized);
    }
    if (children == 0 || below(2) == 0) all += kHomepageWords[below(std::size(kHomepageWords))];
    all += "</font>";
    if (below(4) == 0) all += below(2) == 0 ? "<br>\r\n" : "\r\n";
  };
  while (all.size() < bytes) element(element, 0, "3");
  all += "</body>\r\n</html>\r\n";
  return all;
}

// The pages the benchmarks and scripts/bench compare, by name.
inline std::string NamedPage(const std::string& name, size_t bytes) {
  if (name == "corpus") return ConcatenatedCorpus(bytes);
  if (name == "sample") return SamplePage(bytes);
  if (name == "homepages") return HomepageMix(bytes);
  if (name == "fonts") return NestedFonts(bytes);
  return {};
}

}  // namespace zempral::bench
