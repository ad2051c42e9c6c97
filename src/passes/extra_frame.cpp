#include "passes/extra_frame.h"

#include <algorithm>

#include "tokens/token_ops.h"
#include "tokens/tokenizer.h"

namespace zempral {

namespace {

constexpr bool IsAsciiLetter(char16_t c) { return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z'); }

// The elements whose content a browser reads as text up to their end tag
// (besides the raw blocks, which are one token each).
constexpr TextView kTextOnly[] = {u"style", u"title", u"noscript", u"noframes", u"noembed", u"iframe"};

// Where the comment that starts `from` units into `text` ends: one past
// its "-->" or "--!>", or kNpos when it does not end in `text`. A "-->"
// may also close the opener itself ("<!-->", "<!--->"), a "--!>" only
// after it.
size_t CommentEnd(TextView text, size_t from, size_t bang_from) {
  const size_t close = text.find(u"-->", from);
  const size_t bang = text.find(u"--!>", bang_from);
  if (bang != kNpos && (close == kNpos || bang < close)) return bang + 4;
  return close == kNpos ? kNpos : close + 3;
}

}  // namespace

ElementTag ReadElementTag(TextView token) {
  ElementTag tag;
  if (token.size() < 2 || token[0] != u'<') return tag;
  size_t start = 1;
  if (token[1] == u'/') {
    tag.end = true;
    start = 2;
  }
  if (start >= token.size() || !IsAsciiLetter(token[start])) return tag;
  size_t end = start;
  while (end < token.size()) {
    const char16_t c = token[end];
    if (c == u' ' || c == u'\t' || c == u'\n' || c == u'\r' || c == u'\f' || c == u'/' || c == u'>') break;
    ++end;
  }
  tag.name = token.substr(start, end - start);
  return tag;
}

bool ElementIn(const ElementTag& tag, std::span<const TextView> lower_names) {
  return std::ranges::any_of(lower_names, [&tag](TextView name) { return ElementIs(tag, name); });
}

bool IsBlankText(const TokenStore& list, int64_t i) {
  return IsText(list, i) && (list.Type(i).IsBlank() || std::ranges::all_of(list.At(i), IsSpace));
}

bool PageSays(const TokenStore& list, TextView word) {
  return list.FindToken(0, list.Size(), [word](TextView t) { return ContainsIgnoreCase(t, word); }) < list.Size();
}

namespace {

// Whether element tag `token`, which holds `word`, may say it to a style
// sheet: in a style or event handler attribute, in any attribute of a link
// or style element (a style sheet's address), or anywhere in a tag that is
// not read cleanly.
bool TagStyleMaySay(TextView token, const ElementTag& tag, TextView word) {
  if (tag.end || token.back() != u'>' || ElementIs(tag, u"link") || ElementIs(tag, u"style")) return true;
  bool said = false;
  const bool clean = ForEachAttribute(token, tag.name.size() + 1, [&](const TagAttribute& a) {
    const bool styling = EqualsLower(a.name, u"style") || (a.name.size() > 2 && StartsWithLower(a.name, u"on"));
    said = styling && ContainsIgnoreCase(a.value, word);
    return !said;
  });
  return said || !clean;
}

}  // namespace

bool StyleMaySay(const TokenStore& list, TextView word) {
  // Most pages say the word nowhere.
  if (!PageSays(list, word)) return false;
  bool in_style = false;
  for (int64_t i = 0; i < list.Size(); ++i) {
    const TextView token = list.At(i);
    const bool says = ContainsIgnoreCase(token, word);
    const TokenKind kind = KindAt(list, i);
    if (kind == TokenKind::kText || kind == TokenKind::kEmpty) {
      if (in_style && says) return true;
      continue;
    }
    if (says && (in_style || kind == TokenKind::kRawBlock)) return true;
    const ElementTag tag = ReadElementTag(token);
    if (ElementIs(tag, u"style")) in_style = !tag.end;
    if (says && !tag.name.empty() && TagStyleMaySay(token, tag, word)) return true;
  }
  return false;
}

size_t ReadAttribute(TextView tag, size_t from, TagAttribute& a) {
  const size_t n = tag.size() - 1;  // the closing ">"
  size_t i = from;
  while (i < n && (IsSpace(tag[i]) || tag[i] == u'/')) ++i;
  if (i >= n) return kNpos;
  // A name: up to a space, "/", ">" or "=" (a first "=" is part of it).
  a = TagAttribute{};
  a.begin = i;
  ++i;
  while (i < n && !IsSpace(tag[i]) && tag[i] != u'/' && tag[i] != u'=') ++i;
  a.name = tag.substr(a.begin, i - a.begin);
  if (a.name.find_first_of(u"\"'<") != kNpos) return kFailed;
  a.end = i;
  size_t after = i;
  while (after < n && IsSpace(tag[after])) ++after;
  if (after >= n || tag[after] != u'=') return a.end;  // no value
  ++after;
  while (after < n && IsSpace(tag[after])) ++after;
  if (after >= n) return kFailed;  // "=" with no value before ">"
  a.has_value = true;
  const char16_t q = tag[after];
  if (q == u'"' || q == u'\'') {
    const size_t close = tag.find(q, after + 1);
    if (close == kNpos || close >= n) return kFailed;
    a.quote = q;
    a.value_begin = after + 1;
    a.value = tag.substr(after + 1, close - after - 1);
    a.end = close + 1;
    return a.end;
  }
  size_t v = after;
  while (v < n && !IsSpace(tag[v])) {
    const char16_t c = tag[v];
    if (c == u'"' || c == u'\'' || c == u'<' || c == u'=' || c == u'`') return kFailed;
    ++v;
  }
  a.value_begin = after;
  a.value = tag.substr(after, v - after);
  a.end = v;
  return a.end;
}

ExtraSpan ExtraWalk::Comment(int64_t i) {
  const TokenStore& list = state_.TokenList;
  ExtraSpan span{ExtraSpan::kComment, i};  // its first token is a tag
  const TextView first = list.At(i);
  // Conditional comments and server-side includes are instructions, not
  // remarks: "<!--[if ...]>", "<!--<![endif]-->", "<!--#include ...-->".
  const TextView body = first.substr(4);
  const bool instruction = StartsWith(body, u"[") || StartsWith(body, u"#") || StartsWith(body, u"<!");
  size_t end = CommentEnd(first, 2, 4);
  int64_t k = i;
  while (end == kNpos && k < list.LastIndex()) {
    ++k;
    end = CommentEnd(list.At(k), 0, 0);
  }
  span.last = k;
  if (end == kNpos) return span;  // it runs to the end of the page: kept
  span.end = end;
  // A comment that ends inside a tag or a raw block leaves the rest of that
  // token to be read otherwise than the tokenizer did: kept.
  const TextView last = list.At(k);
  const bool clean_end = end == last.size() || IsText(list, k);
  span.removable = !instruction && clean_end && preformat_ == 0;
  return span;
}

ExtraSpan ExtraWalk::From(int64_t i) {
  const TokenStore& list = state_.TokenList;
  const TextView token = list.At(i);
  const TokenKind kind = KindAt(list, i);
  ExtraSpan span{ExtraSpan::kKept, i};
  span.text = kind == TokenKind::kText || kind == TokenKind::kEmpty;
  if (plaintext_) {
    span.last = list.LastIndex();
  } else if (span.text) {
    if (preformat_ == 0 && waiting_.empty()) span.kind = ExtraSpan::kFree;
  } else if (!waiting_.empty()) {
    const ElementTag tag = ReadElementTag(token);
    if (tag.end && ElementIs(tag, waiting_)) {
      waiting_ = {};
      span.kind = token.back() == u'>' ? ExtraSpan::kFree : ExtraSpan::kKept;
    }
  } else if (kind == TokenKind::kRawBlock) {
    if (preformat_ == 0 && token.back() == u'>') span.kind = ExtraSpan::kRaw;
  } else if (token.back() != u'>') {
    // kept
  } else if (StartsWith(token, u"<!--")) {
    span = Comment(i);
  } else {
    const Preformat what = PreformatOf(token);
    const bool inside = preformat_ > 0 && what == Preformat::kNone;
    preformat_ = PreformatDepthAfter(preformat_, what);
    const ElementTag tag = ReadElementTag(token);
    if (what == Preformat::kOpen && ElementIs(tag, u"plaintext")) plaintext_ = true;
    if (!inside) {
      span.kind = ExtraSpan::kFree;
      if (!tag.end) {
        for (const TextView name : kTextOnly) {
          if (ElementIs(tag, name)) waiting_ = name;
        }
      }
    }
  }
  state_.Progress().Steps(i, span.last);
  return span;
}

void OpenExtra(Run& run, ExtraRewrite extra) {
  run.Open(StatusKindOf(extra));
  run.State().Progress().Start(run.List().LastIndex());
}

void CloseExtra(Run& run) {
  run.State().Progress().Hide();
  CompactTokens(run.State());
  run.Join();
}

}  // namespace zempral
