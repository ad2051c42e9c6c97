#include "tokens/token_type.h"

#include <algorithm>
#include <array>
#include <vector>

#include "engine/string_resources.h"
#include "tokens/fast_paths.h"
#include "tokens/token_ops.h"

namespace zempral {

namespace {

// The raw-content names (lower case), from the string table: resources
// 101..100+M, M in resource 100.
const std::vector<Text>& RawContentNames() {
  static const std::vector<Text> names = [] {
    std::vector<Text> out;
    int m = 0;
    for (const char16_t c : StringResource(100)) {
      if (c < u'0' || c > u'9') break;
      m = m * 10 + (c - u'0');
    }
    for (int k = 1; k <= m && k < 100; ++k) out.emplace_back(StringResource(100 + k));
    return out;
  }();
  return names;
}

bool HoldsRawContentName(TextView token) {
  for (size_t lt = token.find(u'<'); lt != kNpos; lt = token.find(u'<', lt + 1)) {
    for (const Text& name : RawContentNames()) {
      if (StartsWithLower(token.substr(lt + 1), name)) return true;
    }
  }
  return false;
}

// A name of up to ten ASCII letters and digits as a number: six bits a
// character (letters 1..26 in either case, digits 27..36), so that names
// that differ only in case get the same key and no name gets key 0.
constexpr unsigned kKeyLetters = 10;
constexpr unsigned NameCode(char16_t c) {
  if (c >= u'a' && c <= u'z') return c - u'a' + 1;
  if (c >= u'A' && c <= u'Z') return c - u'A' + 1;
  if (c >= u'0' && c <= u'9') return c - u'0' + 27;
  return 0;
}

// The listed names by key: open addressing, probing the next entry on a
// collision, in a table a few times larger than the list.
struct NameTable {
  static constexpr unsigned kBits = 8;
  std::array<uint64_t, 1u << kBits> keys{};
  std::array<TagId, 1u << kBits> ids{};

  static constexpr unsigned Home(uint64_t key) {
    return static_cast<unsigned>((key * 0x9E3779B97F4A7C15ull) >> (64 - kBits));
  }
  constexpr TagId Find(uint64_t key) const {
    for (unsigned h = Home(key);; h = (h + 1) & ((1u << kBits) - 1)) {
      if (keys[h] == key) return ids[h];
      if (keys[h] == 0) return TagId::kOther;
    }
  }
};

constexpr NameTable MakeNameTable() {
  NameTable table;
  for (size_t k = static_cast<size_t>(TagId::kOther) + 1; k < kTagSpellings.size(); ++k) {
    const TextView name = kTagSpellings[k];
    uint64_t key = 0;
    for (const char16_t c : name) key = key << 6 | NameCode(c);
    unsigned h = NameTable::Home(key);
    while (table.keys[h] != 0) h = (h + 1) & ((1u << NameTable::kBits) - 1);
    table.keys[h] = key;
    table.ids[h] = static_cast<TagId>(k);
  }
  return table;
}

constexpr bool NamesFitKeys() {
  for (size_t k = static_cast<size_t>(TagId::kOther) + 1; k < kTagSpellings.size(); ++k) {
    if (kTagSpellings[k].empty() || kTagSpellings[k].size() > kKeyLetters) return false;
    for (const char16_t c : kTagSpellings[k]) {
      if (NameCode(c) == 0 || (c >= u'A' && c <= u'Z')) return false;
    }
  }
  return kTagSpellings.size() < (1u << NameTable::kBits) / 2;
}
static_assert(NamesFitKeys(), "every listed name must be ten lower-case letters or digits at most");

constexpr NameTable kNameTable = MakeNameTable();

// The id of token[start, end), where `end` is the first space or CR LF in
// the token or else its last character, as RawTagName has it: the
// characters from `start` on are read only until the name is told apart.
TagId NameIdFrom(TextView token, size_t start) {
  const size_t n = token.size();
  const auto ends_name = [&token, n](size_t k) {
    return token[k] == u' ' || (token[k] == u'\r' && k + 1 < n && token[k + 1] == u'\n');
  };
  // A name after "</" is cut off by a space or CR LF at the second character.
  if (start == 2 && n > 2 && ends_name(1)) return TagId::kNone;
  uint64_t key = 0;
  size_t k = start;
  for (; k + 1 < n && !ends_name(k); ++k) {
    const unsigned code = NameCode(token[k]);
    if (code == 0 || k - start == kKeyLetters) return TagId::kOther;
    key = key << 6 | code;
  }
  return k <= start ? TagId::kNone : kNameTable.Find(key);
}

}  // namespace

TagId FastTagIdOf(TextView name) {
  if constexpr (!kFastPaths) return TagIdOf(name);
  if (name.empty()) return TagId::kNone;
  if (name.size() > kKeyLetters) return TagId::kOther;
  uint64_t key = 0;
  for (const char16_t c : name) {
    const unsigned code = NameCode(c);
    if (code == 0) return TagId::kOther;
    key = key << 6 | code;
  }
  return kNameTable.Find(key);
}

TokenType ClassifyTag(TextView tag, TokenKind kind, bool end_name) {
  if constexpr (!kFastPaths) return ClassifyToken(tag);
  return {kind, NameIdFrom(tag, end_name ? 2 : 1), 0};
}

TokenType FastClassifyTag(TextView token) {
  if constexpr (!kFastPaths) return ClassifyToken(token);
  bool raw = false;
  bool end_name = false;
  const std::vector<Text>& raw_names = RawContentNames();
  for (size_t lt = 0; lt != kNpos; lt = FindChar(token, u'<', lt + 1)) {
    if (lt + 1 >= token.size()) break;
    const char16_t next = token[lt + 1];
    if (next == u'/') {
      end_name = true;
      if (raw) break;
      continue;
    }
    if (!raw) {
      const char16_t lower = LowerAscii(next);
      for (const Text& name : raw_names) {
        if ((name.empty() || name[0] == lower) && StartsWithLower(token.substr(lt + 1), name)) {
          raw = true;
          break;
        }
      }
      if (raw && end_name) break;
    }
  }
  const TokenKind kind = raw                                     ? TokenKind::kRawBlock
                         : token.size() >= 2 && token[1] == u'/' ? TokenKind::kEndTag
                                                                 : TokenKind::kStartTag;
  return ClassifyTag(token, kind, end_name);
}

TagId TagIdOf(TextView name) {
  if (name.empty()) return TagId::kNone;
  for (size_t k = static_cast<size_t>(TagId::kOther) + 1; k < kTagSpellings.size(); ++k) {
    if (EqualsLower(name, kTagSpellings[k])) return static_cast<TagId>(k);
  }
  return TagId::kOther;
}

TokenType ClassifyToken(TextView token) {
  TokenType type;
  if (token.empty()) {
    type.flags = kBlankFlag;
    return type;
  }
  if (token[0] != u'<') {
    type.kind = TokenKind::kText;
    if (token == u"\r\n") type.flags |= kLineBreakFlag;
    if (IsBlank(token)) type.flags |= kBlankFlag;
    return type;
  }
  if (HoldsRawContentName(token)) {
    type.kind = TokenKind::kRawBlock;
  } else {
    type.kind = token.size() >= 2 && token[1] == u'/' ? TokenKind::kEndTag : TokenKind::kStartTag;
  }
  type.name = TagIdOf(RawTagName(token));
  return type;
}

}  // namespace zempral
