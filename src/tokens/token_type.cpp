#include "tokens/token_type.h"

#include <algorithm>
#include <vector>

#include "engine/string_resources.h"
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

}  // namespace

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
