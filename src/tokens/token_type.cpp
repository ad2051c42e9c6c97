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

constexpr bool IsNameUnit(char16_t c) { return type_detail::NameCode(c) != 0; }

// The key of a listed spelling.
constexpr uint64_t KeyOf(TextView name) {
  uint64_t key = 0;
  for (const char16_t c : name) key = type_detail::FoldName(key, type_detail::NameCode(c));
  return key;
}

constexpr bool NamesFitKeys() {
  for (size_t k = static_cast<size_t>(TagId::kOther) + 1; k < kTagSpellings.size(); ++k) {
    if (kTagSpellings[k].empty() || kTagSpellings[k].size() > type_detail::kKeyLetters) return false;
    for (const char16_t c : kTagSpellings[k]) {
      if (!IsNameUnit(c) || (c >= u'A' && c <= u'Z')) return false;
    }
  }
  return kTagSpellings.size() < (1u << type_detail::NameTable::kBits) / 4;
}
static_assert(NamesFitKeys(), "every listed name must be ten lower-case letters or digits at most");

// The multiplier of the hash is the first, of a sequence of odd numbers,
// that sends every listed name to an entry of its own.
constexpr type_detail::NameTable MakeNameTable() {
  for (uint64_t multiplier = 0x9E3779B97F4A7C15ull;; multiplier += 0x4A8BE9229E9DBA3Cull) {
    type_detail::NameTable table;
    table.multiplier = multiplier;
    bool apart = true;
    for (size_t k = static_cast<size_t>(TagId::kOther) + 1; k < kTagSpellings.size() && apart; ++k) {
      const uint64_t key = KeyOf(kTagSpellings[k]);
      const unsigned h = table.Home(key);
      apart = table.keys[h] == 0;
      table.keys[h] = key;
      table.ids[h] = static_cast<TagId>(k);
    }
    if (apart) return table;
  }
}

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
  // A name longer than the longest listed one is none of them: the scan
  // stops after one more character.
  uint64_t key = 0;
  size_t k = start;
  const size_t stop = std::min(n - 1, start + type_detail::kKeyLetters);
  for (; k < stop; ++k) {
    const unsigned code = type_detail::NameCode(token[k]);
    if (code == 0) {
      if (ends_name(k)) break;
      return TagId::kOther;  // the name holds a unit no listed name holds
    }
    key = type_detail::FoldName(key, code);
  }
  // Ten characters and more: a name only if the name ends right there.
  if (k == start + type_detail::kKeyLetters && k < n - 1 && !ends_name(k)) return TagId::kOther;
  return k <= start ? TagId::kNone : TagIdOfKey(key);
}

}  // namespace

constinit const type_detail::NameTable type_detail::kNames = MakeNameTable();

TagId FastTagIdOf(TextView name) {
  if constexpr (!kFastPaths) return TagIdOf(name);
  if (name.empty()) return TagId::kNone;
  if (name.size() > type_detail::kKeyLetters) return TagId::kOther;
  uint64_t key = 0;
  for (const char16_t c : name) {
    const unsigned code = type_detail::NameCode(c);
    if (code == 0) return TagId::kOther;
    key = type_detail::FoldName(key, code);
  }
  return TagIdOfKey(key);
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
