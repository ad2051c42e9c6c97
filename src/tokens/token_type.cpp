#include "tokens/token_type.h"

#include <algorithm>
#include <array>
#include <bit>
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

// The raw-content names with the set of their first letters, so that most
// "<" are told to open none by the character after them.
struct RawNames {
  const std::vector<Text>& names = RawContentNames();
  uint32_t letters = 0;  // bit c - 'a' for a name that starts with c
  bool others = false;   // a name that starts with anything else, or is empty
  RawNames() {
    for (const Text& name : names) {
      if (!name.empty() && name[0] >= u'a' && name[0] <= u'z') {
        letters |= 1u << (name[0] - u'a');
      } else {
        others = true;
      }
    }
  }
  // Whether a name follows the "<" at token[lt].
  bool After(TextView token, size_t lt) const {
    const char16_t c = lt + 1 < token.size() ? LowerAscii(token[lt + 1]) : 0;
    if (!others && !(c >= u'a' && c <= u'z' && (letters >> (c - u'a') & 1) != 0)) return false;
    for (const Text& name : names) {
      if (StartsWithLower(token.substr(lt + 1), name)) return true;
    }
    return false;
  }
};

bool HoldsRawContentName(TextView token) {
  for (size_t lt = token.find(u'<'); lt != kNpos; lt = token.find(u'<', lt + 1)) {
    for (const Text& name : RawContentNames()) {
      if (StartsWithLower(token.substr(lt + 1), name)) return true;
    }
  }
  return false;
}

// A name of up to ten ASCII letters and digits as a key: its units, lower
// case, four to a 64-bit word (the first in the low bits), so that names
// that differ only in case get the same key.
constexpr size_t kKeyLetters = 10;
struct NameKey {
  std::array<uint64_t, 3> w{};
  friend constexpr bool operator==(const NameKey&, const NameKey&) = default;
};
constexpr bool IsNameUnit(char16_t c) {
  return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9');
}
// Puts the letter or digit c at position k of the key. Setting bit 5
// lower-cases a letter and leaves a digit as it is.
constexpr void Put(NameKey& key, size_t k, char16_t c) {
  key.w[k / 4] |= uint64_t{static_cast<char16_t>(c | 0x20)} << (16 * (k % 4));
}

// The listed names by key: open addressing, probing the next entry on a
// collision, in a table a few times larger than the list.
struct NameTable {
  static constexpr unsigned kBits = 8;
  std::array<NameKey, 1u << kBits> keys{};
  std::array<TagId, 1u << kBits> ids{};  // kNone: a free entry

  static constexpr unsigned Home(const NameKey& key) {
    const uint64_t mixed = (key.w[0] ^ key.w[1] << 5 ^ key.w[2] << 11) * 0x9E3779B97F4A7C15ull;
    return static_cast<unsigned>(mixed >> (64 - kBits));
  }
  constexpr TagId Find(const NameKey& key) const {
    for (unsigned h = Home(key);; h = (h + 1) & ((1u << kBits) - 1)) {
      if (ids[h] == TagId::kNone) return TagId::kOther;
      if (keys[h] == key) return ids[h];
    }
  }
};

constexpr NameTable MakeNameTable() {
  NameTable table;
  for (size_t k = static_cast<size_t>(TagId::kOther) + 1; k < kTagSpellings.size(); ++k) {
    NameKey key;
    for (size_t j = 0; j < kTagSpellings[k].size(); ++j) Put(key, j, kTagSpellings[k][j]);
    unsigned h = NameTable::Home(key);
    while (table.ids[h] != TagId::kNone) h = (h + 1) & ((1u << NameTable::kBits) - 1);
    table.keys[h] = key;
    table.ids[h] = static_cast<TagId>(k);
  }
  return table;
}

constexpr bool NamesFitKeys() {
  for (size_t k = static_cast<size_t>(TagId::kOther) + 1; k < kTagSpellings.size(); ++k) {
    if (kTagSpellings[k].empty() || kTagSpellings[k].size() > kKeyLetters) return false;
    for (const char16_t c : kTagSpellings[k]) {
      if (!IsNameUnit(c) || (c >= u'A' && c <= u'Z')) return false;
    }
  }
  return kTagSpellings.size() < (1u << NameTable::kBits) / 2;
}
static_assert(NamesFitKeys(), "every listed name must be ten lower-case letters or digits at most");

constexpr NameTable kNameTable = MakeNameTable();

// The multiplier of the short names' hash is the first, of a sequence of
// odd numbers, that sends every such name to an entry of its own.
constexpr type_detail::ShortNameTable MakeShortNameTable() {
  for (uint64_t multiplier = 0x9E3779B97F4A7C15ull;; multiplier += 0x2545F4914F6CDD1Eull) {
    type_detail::ShortNameTable table;
    table.multiplier = multiplier;
    bool apart = true;
    for (size_t k = static_cast<size_t>(TagId::kOther) + 1; k < kTagSpellings.size() && apart; ++k) {
      if (kTagSpellings[k].size() > type_detail::kBlockLetters) continue;
      NameKey key;
      for (size_t j = 0; j < kTagSpellings[k].size(); ++j) Put(key, j, kTagSpellings[k][j]);
      const unsigned h = table.Home(key.w[0], key.w[1]);
      apart = table.ids[h] == TagId::kNone;
      table.keys[h] = {key.w[0], key.w[1]};
      table.ids[h] = static_cast<TagId>(k);
    }
    if (apart) return table;
  }
}

// For each ASCII character: kNameUnit for a letter or digit, kMayEnd for a
// space and a CR, which end a name (a CR when an LF follows it).
constexpr uint8_t kNameUnit = 1;
constexpr uint8_t kMayEnd = 2;
constexpr std::array<uint8_t, 128> kUnitKinds = [] {
  std::array<uint8_t, 128> kinds{};
  for (char16_t c = 0; c < 128; ++c) kinds[c] = IsNameUnit(c) ? kNameUnit : 0;
  kinds[u' '] = kinds[u'\r'] = kMayEnd;
  return kinds;
}();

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
#if defined(__SSE2__)
  if (start + 8 <= n) {
    bool found = false;
    const TagId id = type_detail::NameIdFromBlock(token, start, found);
    if (found) return id;
  }
#endif
  // A name longer than the longest listed one is none of them: the scan
  // stops after one more character.
  NameKey key;
  size_t k = start;
  const size_t stop = std::min(n - 1, start + kKeyLetters);
  for (; k < stop; ++k) {
    const char16_t c = token[k];
    const uint8_t kind = c < 128 ? kUnitKinds[c] : 0;
    if (kind == 0) return TagId::kOther;
    if (kind == kMayEnd) {
      if (ends_name(k)) break;
      return TagId::kOther;  // a CR alone is part of the name
    }
    Put(key, k - start, c);
  }
  // Ten characters and more: a name only if the name ends right there.
  if (k == start + kKeyLetters && k < n - 1 && !ends_name(k)) return TagId::kOther;
  return k <= start ? TagId::kNone : kNameTable.Find(key);
}

}  // namespace

constinit const type_detail::ShortNameTable type_detail::kShortNames = MakeShortNameTable();

TagId FastTagIdOf(TextView name) {
  if constexpr (!kFastPaths) return TagIdOf(name);
  if (name.empty()) return TagId::kNone;
  if (name.size() > kKeyLetters) return TagId::kOther;
  NameKey key;
  for (size_t k = 0; k < name.size(); ++k) {
    if (!IsNameUnit(name[k])) return TagId::kOther;
    Put(key, k, name[k]);
  }
  return kNameTable.Find(key);
}

TokenType ClassifyTag(TextView tag, TokenKind kind, bool end_name) {
  if constexpr (!kFastPaths) return ClassifyToken(tag);
  return {kind, NameIdFrom(tag, end_name ? 2 : 1), 0};
}

TokenType FastClassifyTag(TextView token) {
  if constexpr (!kFastPaths) return ClassifyToken(token);
  static const RawNames raw_names;
  // The "<" at the start, then any others.
  const bool end_tag = token.size() >= 2 && token[1] == u'/';
  bool end_name = end_tag;
  bool raw = !end_tag && raw_names.After(token, 0);
  for (size_t lt = FindChar(token, u'<', 1); lt != kNpos && !(raw && end_name); lt = FindChar(token, u'<', lt + 1)) {
    if (lt + 1 < token.size() && token[lt + 1] == u'/') {
      end_name = true;
    } else if (!raw) {
      raw = raw_names.After(token, lt);
    }
  }
  const TokenKind kind = raw ? TokenKind::kRawBlock : end_tag ? TokenKind::kEndTag : TokenKind::kStartTag;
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
