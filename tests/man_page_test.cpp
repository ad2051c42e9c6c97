// The man pages (one Markdown source a language) against the program: every
// option of --help is described in each, and the English page's table of odd
// markup is README's.
#include <gtest/gtest.h>

#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "app/command_line.h"
#include "test_support.h"

namespace {

const char* const kLanguages[] = {"en", "ja"};

// The source with the emphasis and escapes of Markdown taken out, so that
// "**-O**, **\-\-options**=*LIST*" reads "-O, --options=LIST".
std::string PlainManSource(const std::string& language) {
  std::string text =
      zempral::test::ReadFileBytes(std::string(ZEMPRAL_SOURCE_DIR) + "/man/" + language + "/zempral.1.md");
  std::string plain;
  for (char c : text) {
    if (c != '*' && c != '\\') plain += c;
  }
  return plain;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The rows of the first table after the heading line `heading`.
std::vector<std::string> TableRows(const std::string& text, const std::string& heading) {
  std::vector<std::string> rows;
  bool in_section = false;
  for (const auto& line : Lines(text)) {
    if (line == heading) {
      in_section = true;
    } else if (in_section && line.starts_with("|")) {
      if (!line.starts_with("|-")) rows.push_back(line);
    } else if (in_section && !rows.empty()) {
      break;
    }
  }
  return rows;
}

TEST(ManPage, DescribesEveryOptionOfTheHelp) {
  // "  -O, --options=LIST  ..." or "      --include=GLOB  ...": the names in
  // the form an entry of the man page's option list starts with.
  const std::regex option_line(R"(^  (?:(-[A-Za-z]), |    )(--[a-z][a-z-]*))");
  std::vector<std::string> entries;
  for (const auto& line : Lines(zempral::HelpText())) {
    std::smatch m;
    if (!std::regex_search(line, m, option_line)) continue;
    entries.push_back(m[1].matched ? m[1].str() + ", " + m[2].str() : m[2].str());
  }
  ASSERT_GE(entries.size(), 10u) << "the help text has changed its layout";
  for (const char* language : kLanguages) {
    const auto lines = Lines(PlainManSource(language));
    for (const auto& entry : entries) {
      bool found = false;
      for (const auto& line : lines) {
        // The entry, then the end of the name: "=", "[" or the line's end.
        if (line.starts_with(entry) &&
            (line.size() == entry.size() || line[entry.size()] == '=' || line[entry.size()] == '[')) {
          found = true;
        }
      }
      EXPECT_TRUE(found) << "man/" << language << "/zempral.1.md does not describe " << entry;
    }
  }
}

TEST(ManPage, OddMarkupTableIsReadmes) {
  const std::string readme = zempral::test::ReadFileBytes(std::string(ZEMPRAL_SOURCE_DIR) + "/README.md");
  const auto readme_rows = TableRows(readme, "## How odd markup is read");
  ASSERT_GE(readme_rows.size(), 5u);
  const std::string english = zempral::test::ReadFileBytes(std::string(ZEMPRAL_SOURCE_DIR) + "/man/en/zempral.1.md");
  EXPECT_EQ(TableRows(english, "# HOW ODD MARKUP IS READ"), readme_rows);
  // The Japanese page says the same in its own words: one row for each.
  const std::string japanese = zempral::test::ReadFileBytes(std::string(ZEMPRAL_SOURCE_DIR) + "/man/ja/zempral.1.md");
  EXPECT_EQ(TableRows(japanese, "# おかしなマークアップの読み方").size(), readme_rows.size());
}

}  // namespace
