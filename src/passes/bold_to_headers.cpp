// Bold cells to header cells (option 5).
//
// A data cell whose content ends in a b or strong element becomes a header
// cell and loses the bold tags: a header cell already shows its text bold,
// so the page looks the same. The new cell tag is given align="left" unless
// it has an alignment, because a header cell centres by default; a centring
// alignment is dropped for the same reason. A cell is converted only when the
// rewritten tag is no longer than the tags it replaces. With the headings
// flag, each bold element that did not become a header cell goes to the
// paragraph step. Finally empty inline elements are deleted; they show
// nothing.
//
// Never touched: cells whose bold element is not the innermost open element
// or is not followed at once by "</td>", bold tags with attributes, and any
// tag that is not an inline start tag directly followed by its end tag in the
// final sweep.
#include "passes/bold_to_headers.h"

#include <algorithm>
#include <bit>
#include <cassert>
#include <cstring>
#include <limits>
#include <numeric>

#include "tokens/parallel.h"
#include "tokens/token_marks.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "codec/codec.h"
#include "tokens/token_ops.h"
#include "tokens/tokenizer.h"

namespace zempral {

namespace {

// Whether "</" stands anywhere from the second character of `token` on.
bool LaterEndMark(TextView token) {
  const size_t n = token.size();
  const char16_t* d = token.data();
#if defined(__SSE2__)
  if (n >= 10) {
    // Eight places at a time: a "<" there and a "/" one further on. The
    // last block overlaps the one before so that it ends at the end.
    const __m128i lt = _mm_set1_epi16(static_cast<short>(u'<'));
    const __m128i slash = _mm_set1_epi16(static_cast<short>(u'/'));
    for (size_t p = 1;; p += 8) {
      if (p + 9 > n) p = n - 9;
      const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d + p));
      const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d + p + 1));
      if (_mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi16(a, lt), _mm_cmpeq_epi16(b, slash))) != 0) return true;
      if (p + 9 == n) return false;
    }
  }
#endif
  for (size_t p = 1; p + 1 < n; ++p) {
    if (d[p] == u'<' && d[p + 1] == u'/') return true;
  }
  return false;
}

// RawTagName(token), found with less reading: the search for a later "</"
// is skipped when the token begins with one, and the search for the end of
// the name stops at the first space or CR LF.
TextView NameOfTag(TextView token) {
  const size_t n = token.size();
  if (n == 0 || token[0] != u'<') return {};
  const bool end_tag = (n >= 2 && token[1] == u'/') || LaterEndMark(token);
  // A space in the last place ends the name where the last character would.
  size_t end = n - 1;
  for (size_t k = 1; k + 1 < n; ++k) {
    const char16_t c = token[k];
    if (c == u' ' || (c == u'\r' && token[k + 1] == u'\n')) {
      end = k;
      break;
    }
  }
  const size_t start = end_tag ? 2 : 1;
  if (end <= start) return {};
  return token.substr(start, end - start);
}

// A name of one to eight ASCII characters (no NUL) lower-cased, one per
// byte: such names never share a key. 0 for every other name.
uint64_t ShortKey(TextView name) {
  if (name.empty() || name.size() > 8) return 0;
  uint64_t key = 0;
  for (size_t n = 0; n < name.size(); ++n) {
    const char16_t c = name[n];
    if (c == 0 || c > 0x7F) return 0;
    key |= static_cast<uint64_t>(LowerAscii(c)) << (8 * n);
  }
  return key;
}

size_t ShortSlot(uint64_t key, size_t mask) { return static_cast<size_t>((key * 0x9E3779B97F4A7C15ull) >> 40) & mask; }

bool HasCapital(TextView text) {
  for (const char16_t c : text) {
    if (c >= u'A' && c <= u'Z') return true;
  }
  return false;
}

}  // namespace

// ---- TagNameIds

TagNameIds::TagNameIds() : short_keys_(64, 0), short_ids_(64, 0), slots_(64, 0) {}

uint32_t TagNameIds::Hash(TextView name) {
  uint32_t h = 2166136261u;
  for (const char16_t c : name) h = (h ^ LowerAscii(c)) * 16777619u;
  return h;
}

size_t TagNameIds::Slot(TextView name, uint32_t hash) const {
  const size_t mask = slots_.size() - 1;
  for (size_t s = hash & mask;; s = (s + 1) & mask) {
    const int32_t id = slots_[s];
    if (id == 0) return s;
    const size_t n = static_cast<size_t>(id - 1);
    if (hashes_[n] == hash && EqualsLower(name, names_[n])) return s;
  }
}

int32_t TagNameIds::Add(TextView name) {
  const uint64_t key = ShortKey(name);
  if (key != 0) return AddShort(key);
  const uint32_t hash = Hash(name);
  const size_t s = Slot(name, hash);
  if (slots_[s] != 0) return ids_[static_cast<size_t>(slots_[s] - 1)];
  names_.push_back(ToLower(name));
  hashes_.push_back(hash);
  by_id_.push_back({0, names_.size() - 1});
  ids_.push_back(count_++);
  slots_[s] = static_cast<int32_t>(names_.size());
  if (2 * names_.size() > slots_.size()) {
    // Keep the table at most half full: twice the slots, every name again.
    slots_.assign(2 * slots_.size(), 0);
    const size_t mask = slots_.size() - 1;
    for (size_t n = 0; n < names_.size(); ++n) {
      size_t t = hashes_[n] & mask;
      while (slots_[t] != 0) t = (t + 1) & mask;
      slots_[t] = static_cast<int32_t>(n + 1);
    }
  }
  return ids_.back();
}

int32_t TagNameIds::AddNameOf(TextView token) {
  const size_t n = token.size();
  const char16_t* d = token.data();
  if (n == 0 || d[0] != u'<') return Add({});
  const bool end_mark = n >= 2 && d[1] == u'/';
  const size_t start = end_mark || LaterEndMark(token) ? 2 : 1;
  // The name ends at the first space or CR LF from the second character on,
  // else before the last character. When it starts at the third character
  // for a later "</", the second can end it at once.
  if (start == 2 && !end_mark && n > 2 && (d[1] == u' ' || (d[1] == u'\r' && d[2] == u'\n'))) return Add({});
#if defined(__SSE2__) && defined(__x86_64__)
  if (n >= start + 9) {
    // Eight places from the start at once (each with the one after it for
    // CR LF, all before the last character): where the name ends, and its
    // short key when it is shorter than eight.
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d + start));
    const __m128i w = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d + start + 1));
    const __m128i ends = _mm_or_si128(
        _mm_cmpeq_epi16(v, _mm_set1_epi16(u' ')),
        _mm_and_si128(_mm_cmpeq_epi16(v, _mm_set1_epi16(u'\r')), _mm_cmpeq_epi16(w, _mm_set1_epi16(u'\n'))));
    const unsigned end_bits = static_cast<unsigned>(_mm_movemask_epi8(ends));
    if (end_bits != 0) {
      const unsigned length = static_cast<unsigned>(__builtin_ctz(end_bits)) / 2;
      if (length == 0) return Add({});
      // Two mask bits a character.
      const unsigned name_bits = (1u << (2 * length)) - 1;
      const __m128i zero = _mm_setzero_si128();
      const __m128i ascii = _mm_cmpeq_epi16(_mm_and_si128(v, _mm_set1_epi16(static_cast<short>(0xFF80))), zero);
      const __m128i plain = _mm_andnot_si128(_mm_cmpeq_epi16(v, zero), ascii);
      if ((static_cast<unsigned>(_mm_movemask_epi8(plain)) & name_bits) != name_bits) return Add(NameOfTag(token));
      const __m128i capital =
          _mm_and_si128(_mm_cmpgt_epi16(v, _mm_set1_epi16(u'A' - 1)), _mm_cmplt_epi16(v, _mm_set1_epi16(u'Z' + 1)));
      const __m128i lower = _mm_add_epi16(v, _mm_and_si128(capital, _mm_set1_epi16(32)));
      const uint64_t bytes = static_cast<uint64_t>(_mm_cvtsi128_si64(_mm_packus_epi16(lower, lower)));
      return AddShort(bytes & ((uint64_t{1} << (8 * length)) - 1));
    }
    // A name of eight or more characters: one by one below.
  }
#endif
  // The name's short key is built while its end is looked for; a name that
  // has no short key goes the long way.
  uint64_t key = 0;
  size_t k = start;
  for (; k + 1 < n; ++k) {
    const char16_t c = d[k];
    if (c == u' ' || (c == u'\r' && d[k + 1] == u'\n')) break;
    const size_t at = k - start;
    if (at >= 8 || c == 0 || c > 0x7F) return Add(NameOfTag(token));
    key |= static_cast<uint64_t>(LowerAscii(c)) << (8 * at);
  }
  if (k <= start) return Add({});
  return AddShort(key);
}

int32_t TagNameIds::AddShort(uint64_t key) {
  const size_t mask = short_keys_.size() - 1;
  for (size_t s = ShortSlot(key, mask);; s = (s + 1) & mask) {
    const uint64_t there = short_keys_[s];
    if (there == key) return short_ids_[s];
    if (there == 0) return InsertShort(key, s);
  }
}

int32_t TagNameIds::AddFrom(const TagNameIds& other, int32_t id) {
  const Named& named = other.by_id_[static_cast<size_t>(id)];
  return named.key != 0 ? AddShort(named.key) : Add(other.names_[named.place]);
}

int32_t TagNameIds::InsertShort(uint64_t key, size_t s) {
  short_keys_[s] = key;
  short_ids_[s] = count_;
  by_id_.push_back({key, 0});
  if (2 * ++short_count_ > short_keys_.size()) {
    // Twice the slots, every key again.
    std::vector<uint64_t> keys(2 * short_keys_.size(), 0);
    std::vector<int32_t> ids(keys.size(), 0);
    const size_t mask = keys.size() - 1;
    for (size_t n = 0; n < short_keys_.size(); ++n) {
      if (short_keys_[n] == 0) continue;
      size_t t = ShortSlot(short_keys_[n], mask);
      while (keys[t] != 0) t = (t + 1) & mask;
      keys[t] = short_keys_[n];
      ids[t] = short_ids_[n];
    }
    short_keys_.swap(keys);
    short_ids_.swap(ids);
  }
  return count_++;
}

// ---- TokenNames

void TokenNames::Move(int64_t from, int64_t dest) {
  const auto first = names_.begin();
  if (from < dest) {
    std::rotate(first + from, first + from + 1, first + dest + 1);
  } else if (dest < from) {
    std::rotate(first + dest, first + from, first + from + 1);
  }
}

namespace {

// Four characters of sixteen bits, one a byte.
uint64_t PackFour(uint64_t chars) {
  chars = (chars | (chars >> 8)) & 0x0000FFFF0000FFFFull;
  return (chars | (chars >> 16)) & 0xFFFFFFFFull;
}

}  // namespace

uint16_t TokenNames::Reader::StoredFor(TextView token) {
  const size_t n = token.size();
  if (n < 3 || n > 8) return Storable(ids.AddNameOf(token), token);
  // The characters: the first four and the last four, moved down to their
  // places (three characters when there are only three).
  const char16_t* d = token.data();
  uint64_t first = 0;
  uint64_t rest = 0;
  if (n >= 4) {
    std::memcpy(&first, d, 8);
    if (n > 4) {
      std::memcpy(&rest, d + n - 4, 8);
      rest >>= 16 * (8 - n);
    }
  } else {
    uint32_t two = 0;
    std::memcpy(&two, d, 4);
    first = two | (static_cast<uint64_t>(d[2]) << 32);
  }
  if (((first | rest) & 0xFF80FF80FF80FF80ull) != 0) return Storable(ids.AddNameOf(token), token);
  // One a byte, and the top bit of the last one set, so that tokens that
  // differ in length (or end in NUL) never share a key.
  const uint64_t key = (PackFour(first) | (PackFour(rest) << 32)) | (uint64_t{0x80} << (8 * (n - 1)));
  ShortToken& entry = short_tokens[static_cast<size_t>((key * 0x9E3779B97F4A7C15ull) >> 55) & (kShortTokens - 1)];
  if (entry.key != key) {
    entry.key = key;
    entry.stored = Storable(ids.AddNameOf(token), token);
  }
  return entry.stored;
}

void TokenNames::FillStretch(const TokenStore& list, int64_t from, int64_t to, Reader reader) {
  int64_t at = from;  // the index of the token handed to the reader
  // An empty token ends the reading, so that `at` follows the index also
  // where the list skips its empty tokens at the front.
  const auto read = [this, &at, &reader](TextView token) {
    if (token.empty()) return true;
    names_[static_cast<size_t>(at++)] = token[0] != u'<' ? kText : reader.StoredFor(token);
    return false;
  };
  while (at < to) {
    at = list.FindToken(at, to, read);
    if (at < to) names_[static_cast<size_t>(at++)] = kText;
  }
}

void TokenNames::Fill(const TokenStore& list, size_t parts) {
  const int64_t size = list.Size();
  parts = std::clamp<size_t>(parts, 1, static_cast<size_t>(std::max<int64_t>(size, 1)));
  const auto from = [size, parts](size_t k) { return size / static_cast<int64_t>(parts) * static_cast<int64_t>(k); };
  if (parts == 1) {
    FillStretch(list, 0, size, {ids_, short_tokens_});
    return;
  }
  // The first stretch is numbered with the list's own numbers, the others
  // each with numbers of their own, which then become the list's.
  std::vector<TagNameIds> own_ids(parts - 1);
  std::vector<std::vector<ShortToken>> own_short(parts - 1, std::vector<ShortToken>(kShortTokens));
  RunParts(parts, [&](size_t k) {
    const int64_t to = k + 1 == parts ? size : from(k + 1);
    if (k == 0) {
      FillStretch(list, 0, to, {ids_, short_tokens_});
    } else {
      FillStretch(list, from(k), to, {own_ids[k - 1], own_short[k - 1]});
    }
  });
  std::vector<std::vector<uint16_t>> renumber(parts - 1);
  for (size_t k = 1; k < parts; ++k) {
    const TagNameIds& own = own_ids[k - 1];
    for (int32_t id = 0; id < own.Count(); ++id) {
      const int32_t name = ids_.AddFrom(own, id);
      renumber[k - 1].push_back(name < kNameMask - 1 ? static_cast<uint16_t>(name) : kUnknown);
    }
  }
  RunParts(parts - 1, [&](size_t part) {
    const std::vector<uint16_t>& to_list = renumber[part];
    const int64_t to = part + 2 == parts ? size : from(part + 2);
    for (int64_t i = from(part + 1); i < to; ++i) {
      uint16_t& stored = names_[static_cast<size_t>(i)];
      if (!Known(stored)) continue;
      const uint16_t name = to_list[static_cast<size_t>(NameIn(stored))];
      stored = name == kUnknown ? kUnknown : static_cast<uint16_t>(name | (stored & kEndTag));
    }
  });
}

// ---- TagStack

void TagStack::GapTo(size_t at, bool close) {
  const auto slots = slots_.begin();
  if (at < gap_) {
    std::move_backward(slots + static_cast<ptrdiff_t>(at), slots + static_cast<ptrdiff_t>(gap_),
                       slots + static_cast<ptrdiff_t>(gap_ + hole_));
  } else if (at > gap_) {
    std::move(slots + static_cast<ptrdiff_t>(gap_ + hole_), slots + static_cast<ptrdiff_t>(at + hole_),
              slots + static_cast<ptrdiff_t>(gap_));
  }
  gap_ = at;
  if (close) hole_ = 0;
}

void TagStack::Truncate(int64_t top) {
  if (top >= Top()) return;
  count_ = static_cast<size_t>(top + 1);
  if (gap_ >= count_) {
    // The hole was above the entries that stay.
    gap_ = count_;
    hole_ = 0;
  }
}

void TagStack::ErasePair(int64_t e) {
  GapTo(static_cast<size_t>(e + 2));
  gap_ -= 2;
  hole_ += 2;
  count_ -= 2;
}

// ---- BoldWalk

BoldWalk::BoldWalk(RunState& state, TokenNames& names, WalkBuffers& buffers, TextView bold_name, bool headings)
    : state_(state),
      list_(state.TokenList),
      name_(bold_name),
      start_text_(u"<" + name_ + u">"),
      end_text_(u"</" + name_ + u">"),
      headings_(headings),
      names_(names),
      buffers_(buffers) {
  bold_id_ = names_.ids().Add(name_);
}

inline void BoldWalk::PushTag(TextView token, int32_t name, int64_t index) {
  TagEntry entry;
  entry.text = token;
  entry.name = name;
  entry.token = static_cast<int32_t>(HandleAt(index));
  stack_.Push(entry);
}

inline void BoldWalk::PopName(int32_t name) {
  const int64_t top = Top();
  if (top < 1 || top <= bold_slot_ || stack_[top].name != name) {
    Pop(name);
    return;
  }
  // The top entry is the one nearest the top with the name, and lies above
  // the bold entry: Truncate(top - 1), for one entry.
  if (top < linked_) {
    newest_[static_cast<size_t>(name)] = stack_[top].below;
    linked_ = top;
  }
  stack_.Truncate(top - 1);
  prefix_valid_ = std::min(prefix_valid_, top - 1);
}

int64_t BoldWalk::LastStartTag() const {
  // Only a token not known as something else is read.
  const uint16_t* const stored = names_.data();
  const auto last_in = [&](int64_t from, int64_t to) -> int64_t {
    for (int64_t p = to - 1; p >= from; --p) {
      const uint16_t s = stored[p];
      if (s == TokenNames::kText) continue;
      if (TokenNames::Known(s) && (TokenNames::EndIn(s) || TokenNames::NameIn(s) != bold_id_)) continue;
      const TextView t = list_.At(p);
      if (t.size() == start_text_.size() && EqualsLower(t, start_text_)) return p;
    }
    return -1;
  };
  // A page may have no such tag at all, and then the whole list is read:
  // a long one in stretches at once, the last stretch with one first.
  const int64_t size = list_.Size();
  const size_t parts = StretchesFor(state_, size);
  if (parts == 1) return last_in(0, size);
  const auto from = [size, parts](size_t k) { return size / static_cast<int64_t>(parts) * static_cast<int64_t>(k); };
  std::vector<int64_t> found(parts, -1);
  RunParts(parts, [&](size_t k) { found[k] = last_in(from(k), k + 1 == parts ? size : from(k + 1)); });
  for (size_t k = parts; k-- > 0;) {
    if (found[k] >= 0) return found[k];
  }
  return -1;
}

void BoldWalk::FindQuietRuns(size_t parts) {
  runs_.clear();
  run_pops_.clear();
  run_pushes_.clear();
  const int64_t last = list_.LastIndex();
  if (parts < 2 || last < 2) return;
  // A run is cut after this many tokens, so that a walk that comes out of
  // a bold element anywhere soon meets the start of one.
  constexpr int64_t kLongestRun = 1024;
  const uint16_t* const stored = names_.data();
  const auto names = static_cast<size_t>(names_.ids().Count());
  struct Found {
    std::vector<QuietRun> runs;  // with pops_end and pushes_end into the two below
    std::vector<int32_t> pops;
    std::vector<int32_t> pushes;
  };
  std::vector<Found> found(parts);
  const auto from = [last, parts](size_t k) { return last / static_cast<int64_t>(parts) * static_cast<int64_t>(k); };
  RunParts(parts, [&](size_t k) {
    Found& out = found[k];
    const int64_t to = k + 1 == parts ? last : from(k + 1);
    // The entries pushed within the run, with a name lookup like the walk's.
    struct Pushed {
      int32_t index;
      int32_t name;
      int32_t below;
    };
    std::vector<Pushed> pushed;
    std::vector<int32_t> newest(names, -1);
    int64_t start = from(k);
    const auto close = [&](int64_t end) {
      if (end > start) {
        for (const Pushed& e : pushed) out.pushes.push_back(e.index);
        out.runs.push_back({static_cast<int32_t>(start), static_cast<int32_t>(end),
                            static_cast<uint32_t>(out.pops.size()), static_cast<uint32_t>(out.pushes.size())});
      }
      for (const Pushed& e : pushed) newest[static_cast<size_t>(e.name)] = -1;
      pushed.clear();
    };
    for (int64_t i = start; i < to; ++i) {
      if (i - start >= kLongestRun) {
        close(i);
        start = i;
      }
      const uint16_t s = stored[i];
      if (s == TokenNames::kText) continue;
      // Whether token i ends the run, to be walked on its own: a token whose
      // number is not known, a bold start tag, an end tag that would reach
      // below the run while entries of the run stand, and a bold end tag,
      // after which a run starts where a bold element may have ended.
      bool ends = !TokenNames::Known(s);
      if (!ends) {
        const int32_t name = TokenNames::NameIn(s);
        const auto n = static_cast<size_t>(name);
        if (!TokenNames::EndIn(s)) {
          ends = name == bold_id_ && EqualsLower(list_.At(i), start_text_);
          if (!ends) {
            pushed.push_back({static_cast<int32_t>(i), name, newest[n]});
            newest[n] = static_cast<int32_t>(pushed.size() - 1);
          }
        } else if (name == bold_id_ && EqualsLower(list_.At(i), end_text_)) {
          ends = true;
        } else if (const int32_t e = newest[n]; e >= 0) {
          while (pushed.size() > static_cast<size_t>(e)) {
            newest[static_cast<size_t>(pushed.back().name)] = pushed.back().below;
            pushed.pop_back();
          }
        } else if (pushed.empty()) {
          out.pops.push_back(name);
        } else {
          ends = true;
        }
      }
      if (ends) {
        close(i);
        start = i + 1;
      }
    }
    close(to);
  });
  size_t runs = 0;
  size_t pops = 0;
  size_t pushes = 0;
  for (const Found& f : found) {
    runs += f.runs.size();
    pops += f.pops.size();
    pushes += f.pushes.size();
  }
  runs_.reserve(runs);
  run_pops_.reserve(pops);
  run_pushes_.reserve(pushes);
  for (Found& f : found) {
    const auto pop_base = static_cast<uint32_t>(run_pops_.size());
    const auto push_base = static_cast<uint32_t>(run_pushes_.size());
    for (QuietRun r : f.runs) {
      r.pops_end += pop_base;
      r.pushes_end += push_base;
      runs_.push_back(r);
    }
    run_pops_.insert(run_pops_.end(), f.pops.begin(), f.pops.end());
    run_pushes_.insert(run_pushes_.end(), f.pushes.begin(), f.pushes.end());
  }
}

void BoldWalk::ApplyQuietRun(size_t run) {
  const QuietRun& r = runs_[run];
  // The tokens the next run pushes are fetched while this one is taken.
  if (run + 1 < runs_.size()) {
    for (uint32_t p = r.pushes_end; p < runs_[run + 1].pushes_end; ++p) list_.Prefetch(run_pushes_[p]);
  }
  for (uint32_t p = run == 0 ? 0 : runs_[run - 1].pops_end; p < r.pops_end; ++p) PopName(run_pops_[p]);
  const uint16_t* const stored = names_.data();
  for (uint32_t p = run == 0 ? 0 : runs_[run - 1].pushes_end; p < r.pushes_end; ++p) {
    const int32_t index = run_pushes_[p];
    PushTag(list_.At(index), TokenNames::NameIn(stored[index]), index);
  }
}

void BoldWalk::Run() {
  // LastIndex does not change during the walk; the last token is only ever a
  // neighbour.
  const int64_t last = list_.LastIndex();
  const int64_t last_start = LastStartTag();
  // A token beyond both last_start and reach_ is the one that stood there
  // when the walk began, so it is no bold start tag. With no bold element
  // open the rest of the walk would only keep its stack: only the progress
  // bar goes on. So with none open the walk stops at `stop`.
  const auto stop_at = [&] { return bold_slot_ != 0 ? last : std::min(last, std::max(last_start, reach_) + 1); };
  // One progress step a token walked, with the index the walk is at after
  // the token, made in runs of up to kProgressRun: the steps from `shown`
  // to i - 1 are still to be made. Only the paragraph step sets the index
  // otherwise, so a run also ends before it.
  constexpr int64_t kProgressRun = 1024;
  // The tokens' name numbers are read in order; a token itself is read only
  // to be pushed, when its number is not known yet, or when it may be the
  // bold end tag.
  const uint16_t* const stored = names_.data();
  int64_t i = i_;
  int64_t shown = i;
  int64_t stop = stop_at();
  // The quiet runs from i on: the next one, and where it starts.
  FindQuietRuns(StretchesFor(state_, last));
  size_t next_run = 0;
  constexpr int64_t kNoRun = std::numeric_limits<int64_t>::max();
  int64_t next_start = kNoRun;
  const auto find_run = [&] {
    const auto before = [&](const QuietRun& r) { return r.start < i; };
    next_run = static_cast<size_t>(std::partition_point(runs_.begin(), runs_.end(), before) - runs_.begin());
    next_start = next_run < runs_.size() ? runs_[next_run].start : kNoRun;
  };
  find_run();
  while (i < stop) {
    if (i - shown >= kProgressRun) {
      ProgressSteps(state_, shown, i - 1);
      shown = i;
    }
    const int64_t run_end = std::min(stop, shown + kProgressRun);
    for (; i < run_end; ++i) {
      if (i >= next_start) {
        // At the start of a quiet run: taken whole when it may be.
        assert(next_start == i);
        const QuietRun& r = runs_[next_run];
        const bool take = i > reach_ && Top() >= 0 && r.end <= stop;
        if (take) ApplyQuietRun(next_run);
        ++next_run;
        next_start = next_run < runs_.size() ? runs_[next_run].start : kNoRun;
        if (take) {
          i = r.end - 1;
          continue;
        }
      }
      const uint16_t s = stored[i];
      if (s == TokenNames::kText) continue;
      TextView token;
      int32_t name;
      bool end_tag;
      if (TokenNames::Known(s)) {
        name = TokenNames::NameIn(s);
        end_tag = TokenNames::EndIn(s);
      } else {
        token = list_.At(i);
        if (token.empty() || token[0] != u'<') {
          names_.MarkText(i);
          continue;
        }
        name = names_.Of(token, i);
        end_tag = token.size() >= 2 && token[1] == u'/';
      }
      if (end_tag) {
        // The bold end tag has the bold name.
        if (name != bold_id_ || bold_slot_ == 0) {
          PopName(name);
          continue;
        }
        if (token.data() == nullptr) token = list_.At(i);
        if (!EqualsLower(token, end_text_)) {
          PopName(name);
          continue;
        }
        break;
      }
      if (token.data() == nullptr) token = list_.At(i);
      PushTag(token, name, i);
      if (name == bold_id_ && EqualsLower(token, start_text_)) {
        bold_slot_ = Top();
        stop = last;
      }
    }
    if (i >= run_end) continue;
    // At the bold end tag.
    ProgressSteps(state_, shown, i - 1);
    i_ = i;
    if (!ConvertCell() && headings_) BoldParagraphsToHeadings(*this);
    i = shown = i_;
    bold_slot_ = 0;
    // The step leaves i at a tag with the bold name.
    Pop(bold_id_);
    ++i;
    stop = stop_at();
    find_run();
  }
  i_ = i;
  // The rest of the list, and the token the paragraph step may have left
  // the walk at when that is the last.
  ProgressSteps(state_, shown, std::max(i, last) - 1);
}

bool BoldWalk::ConvertCell() {
  const int64_t cell = bold_slot_ - 1;
  if (!Contains(EntryText(cell), u"<td")) return false;
  if (list_.At(i_ + 1) != u"</td>") return false;
  if (!CellTagToHeader(state_, Index(cell), i_)) return false;
  list_.Set(Index(bold_slot_), u"");
  list_.Set(i_, u"");
  list_.Set(i_ + 1, u"</th>");
  for (const int64_t p : {Index(cell), Index(bold_slot_), i_, i_ + 1}) names_.Forget(p);
  Reached(i_ + 1);
  return true;
}

inline int64_t BoldWalk::FindByName(int32_t name) {
  // The entries pushed since the last lookup join it, bottom up.
  for (const int64_t top = Top(); linked_ <= top; ++linked_) {
    TagEntry& entry = stack_[linked_];
    const size_t n = static_cast<size_t>(entry.name);
    if (n >= newest_.size()) newest_.resize(n + 1, -1);
    entry.below = newest_[n];
    newest_[n] = static_cast<int32_t>(linked_);
  }
  if (name < 0 || static_cast<size_t>(name) >= newest_.size()) return -1;
  const int32_t e = newest_[static_cast<size_t>(name)];
  return e >= 1 ? e : -1;
}

void BoldWalk::Truncate(int64_t top) {
  // The leaving entries leave the name lookup, the top one first.
  for (int64_t e = linked_ - 1; e > top; --e) {
    const TagEntry& entry = stack_[e];
    newest_[static_cast<size_t>(entry.name)] = entry.below;
  }
  linked_ = std::min(linked_, std::max<int64_t>(top + 1, 0));
  stack_.Truncate(top);
  prefix_valid_ = std::min(prefix_valid_, std::max<int64_t>(top, 0));
}

void BoldWalk::Pop(int32_t name) {
  const int64_t k = FindByName(name);
  if (k < 1) return;
  if (k > bold_slot_) {
    Truncate(k - 1);
    return;
  }
  // The end tag closed an element around the open bold element: the bold
  // start tag stays open, in the place of the closed element.
  const TagEntry bold = stack_[bold_slot_];
  Truncate(k - 1);
  PushEntry(bold);
  bold_slot_ = k;
}

void BoldWalk::Push(int64_t index) { PushToken(list_.At(index), index); }

void BoldWalk::PushNamed(int64_t index, int32_t name) { PushTag(list_.At(index), name, index); }

const BoldWalk::StepNames& BoldWalk::step_names() {
  if (!step_names_) {
    TagNameIds& ids = names_.ids();
    step_names_ = StepNames{ids.Add({}), ids.Add(u"br"), ids.Add(u"hr"), ids.Add(u"script"), bold_id_, ids.Add(u"p")};
  }
  return *step_names_;
}

int32_t BoldWalk::NameAt(int64_t index) {
  const uint16_t s = names_.data()[index];
  if (s == TokenNames::kText) return -1;
  if (TokenNames::Known(s)) return TokenNames::NameIn(s);
  const TextView token = list_.At(index);
  if (token.empty() || token[0] != u'<') {
    names_.MarkText(index);
    return -1;
  }
  return names_.Of(token, index);
}

void BoldWalk::PushToken(TextView token, int64_t index) { PushTag(token, names_.Of(token, index), index); }

void BoldWalk::PushEntry(const TagEntry& entry) {
  // The prefix scan of the new entry is made when first asked for, and the
  // entry joins the name lookup at the next lookup.
  stack_.Push(entry);
}

TextView BoldWalk::EntryText(int64_t e) {
  TagEntry& entry = stack_[e];
  if (!entry.lower) {
    entry.text = Lowered(entry.text);
    entry.lower = true;
  }
  return entry.text;
}

TextView BoldWalk::Lowered(TextView text) {
  if (!HasCapital(text)) return text;
  lower_scratch_.assign(text);
  for (char16_t& c : lower_scratch_) c = LowerAscii(c);
  // The list's arena keeps the copy for the whole pass.
  return list_.Intern(lower_scratch_);
}

void BoldWalk::SetEntryText(int64_t e, TextView token) {
  assert(e >= linked_);
  TagEntry& entry = stack_[e];
  entry.text = token;
  entry.lower = false;
  entry.name = names_.ids().Add(NameOfTag(token));
  prefix_valid_ = std::min(prefix_valid_, e - 1);
}

void BoldWalk::SetToken(int64_t index, TextView text) {
  list_.Set(index, text);
  names_.Forget(index);
  Reached(index);
}

void BoldWalk::EraseEntryPair(int64_t e) {
  assert(e >= linked_);
  stack_.ErasePair(e);
  prefix_valid_ = std::min(prefix_valid_, e - 1);
}

SizeScan BoldWalk::PrefixScan(int64_t e) {
  if (e <= 0) return SizeScan{};
  if (prefix_.size() <= static_cast<size_t>(e)) prefix_.resize(static_cast<size_t>(e) + 1);
  while (prefix_valid_ < e) {
    const int64_t n = prefix_valid_ + 1;
    SizeScan scan = n == 1 ? SizeScan{} : prefix_[static_cast<size_t>(n - 1)];
    bool inner = false;  // never set before the paragraph
    ScanLevelTag(scan, inner, EntryText(n), -1);
    prefix_[static_cast<size_t>(n)] = scan;
    prefix_valid_ = n;
  }
  return prefix_[static_cast<size_t>(e)];
}

void BoldWalk::BeginMoves(int64_t first, int64_t last) {
  span_first_ = first;
  span_last_ = last;
}

void BoldWalk::EndMoves(int64_t e) {
  if (moved_) {
#ifndef NDEBUG
    // The entries below e were pushed before the span and stand before it.
    for (int64_t n = 0; n < e && n <= Top(); ++n) assert(Position(stack_[n].token) == stack_[n].token);
#endif
    for (int64_t n = std::max<int64_t>(e, 0); n <= Top(); ++n) {
      stack_[n].token = static_cast<int32_t>(Position(stack_[n].token));
    }
  }
  moved_ = false;
  span_first_ = 0;
  span_last_ = -1;
}

void BoldWalk::CoverMoves(int64_t lo, int64_t hi) {
  std::vector<int32_t>& position = buffers_.position;
  std::vector<int32_t>& handle_at = buffers_.handle_at;
  if (!moved_) {
    // The first move: arrays for the whole span, every token in its place.
    int64_t first = lo;
    int64_t last = hi;
    if (span_first_ <= span_last_) {
      first = std::min(first, span_first_);
      last = std::max(last, span_last_);
    }
    moved_ = true;
    window_first_ = first;
    position.resize(static_cast<size_t>(last - first + 1));
    std::iota(position.begin(), position.end(), 0);
    handle_at.assign(position.begin(), position.end());
    return;
  }
  const int64_t size = static_cast<int64_t>(position.size());
  const int64_t old_last = window_first_ + size - 1;
  if (lo >= window_first_ && hi <= old_last) return;
  // A move beyond the window, which the step does not make: the window
  // grows to take it in, at least doubling so that growing stays linear.
  int64_t first = window_first_;
  int64_t last = old_last;
  if (lo < first) first = std::max<int64_t>(0, std::min(lo, first - size));
  if (hi > last) last = std::min(list_.LastIndex(), std::max(hi, last + size));
  std::vector<int32_t> new_position(static_cast<size_t>(last - first + 1));
  std::iota(new_position.begin(), new_position.end(), 0);
  std::vector<int32_t> new_handle_at = new_position;
  const int32_t shift = static_cast<int32_t>(window_first_ - first);
  for (size_t r = 0; r < position.size(); ++r) {
    new_position[r + static_cast<size_t>(shift)] = position[r] + shift;
    new_handle_at[r + static_cast<size_t>(shift)] = handle_at[r] + shift;
  }
  position.swap(new_position);
  handle_at.swap(new_handle_at);
  window_first_ = first;
}

void BoldWalk::MoveTokenTo(int64_t from, int64_t dest) {
  if (from == dest) return;
  const int64_t lo = std::min(from, dest);
  const int64_t hi = std::max(from, dest);
  CoverMoves(lo, hi);
  list_.Move(from, dest);
  names_.Move(from, dest);
  Reached(hi);
  std::vector<int32_t>& position = buffers_.position;
  std::vector<int32_t>& handle_at = buffers_.handle_at;
  const int64_t rf = from - window_first_;
  const int64_t rd = dest - window_first_;
  const auto first = handle_at.begin();
  if (rf < rd) {
    std::rotate(first + rf, first + rf + 1, first + rd + 1);
  } else {
    std::rotate(first + rd, first + rf, first + rf + 1);
  }
  for (int64_t r = lo - window_first_; r <= hi - window_first_; ++r) {
    position[static_cast<size_t>(handle_at[static_cast<size_t>(r)])] = static_cast<int32_t>(r);
  }
}

void BoldWalk::SwapTokens(int64_t a, int64_t b) {
  CoverMoves(std::min(a, b), std::max(a, b));
  list_.Swap(a, b);
  names_.Swap(a, b);
  Reached(std::max(a, b));
  std::vector<int32_t>& position = buffers_.position;
  std::vector<int32_t>& handle_at = buffers_.handle_at;
  const size_t ra = static_cast<size_t>(a - window_first_);
  const size_t rb = static_cast<size_t>(b - window_first_);
  std::swap(handle_at[ra], handle_at[rb]);
  position[static_cast<size_t>(handle_at[ra])] = static_cast<int32_t>(ra);
  position[static_cast<size_t>(handle_at[rb])] = static_cast<int32_t>(rb);
}

void BoldWalk::ArrangeTokens(int64_t first, const std::vector<int64_t>& handles) {
  const int64_t last = first + static_cast<int64_t>(handles.size()) - 1;
  Reached(last);
  if (handles.empty()) return;
  CoverMoves(first, last);
  std::vector<TextView>& views = buffers_.views;
  std::vector<uint16_t>& names = buffers_.names;
  views.clear();
  names.clear();
  for (const int64_t h : handles) {
    const int64_t p = Position(h);
    views.push_back(list_.At(p));
    names.push_back(names_.Stored(p));
  }
  std::vector<int32_t>& position = buffers_.position;
  std::vector<int32_t>& handle_at = buffers_.handle_at;
  for (size_t n = 0; n < handles.size(); ++n) {
    const int64_t p = first + static_cast<int64_t>(n);
    const TextView now = list_.At(p);
    // Views of one token share their characters; only moved tokens are written.
    if (now.size() != views[n].size() || (!now.empty() && now.data() != views[n].data())) list_.Set(p, views[n]);
    names_.Store(p, names[n]);
    handle_at[static_cast<size_t>(p - window_first_)] = static_cast<int32_t>(handles[n] - window_first_);
    position[static_cast<size_t>(handles[n] - window_first_)] = static_cast<int32_t>(p - window_first_);
  }
}

// ---- The cell rewrite and the pass

bool CellTagToHeader(RunState& state, int64_t cell_index, int64_t bold_end_index) {
  TokenStore& list = state.TokenList;
  if (!list.InRange(cell_index) || !list.InRange(bold_end_index)) return false;
  const TextView cell = list.At(cell_index);
  // The cell tag plus both bold tags: the end tag is one longer than the start.
  const int64_t limit = static_cast<int64_t>(cell.size() + 2 * list.At(bold_end_index).size()) - 1;
  Text t = u"<th";
  if (cell.size() > 3) t.append(cell.substr(3));
  ReplaceAll(t, u" valign=\"middle\"", u"");
  // A header cell centres its content; keep the data cell's left alignment.
  if (!ContainsIgnoreCase(t, u" align")) {
    t.pop_back();
    t += u" align=\"left\">";
  }
  ReplaceAll(t, u" align=\"center\"", u"");
  if (static_cast<int64_t>(t.size()) > limit) return false;
  list.Set(cell_index, t);
  return true;
}

namespace {

bool SameTagName(TextView a, TextView b) {
  const TextView x = RawTagName(a);
  const TextView y = RawTagName(b);
  if (x.size() != y.size()) return false;
  for (size_t n = 0; n < x.size(); ++n) {
    if (LowerAscii(x[n]) != LowerAscii(y[n])) return false;
  }
  return true;
}

// Whether start tag `a` and the end tag `b` after it make an empty inline
// element, read from the tokens.
bool EmptyInlinePair(const RunState& state, TextView a, TextView b) {
  // Cheap rejects first: an inline tag has a name of its own, which starts
  // at the second or third character of a and at the third of b.
  return b.size() >= 4 && b[0] == u'<' && b[1] == u'/' && a.size() >= 3 && a[0] == u'<' && a[1] != u'/' &&
         (LowerAscii(a[1]) == LowerAscii(b[2]) || LowerAscii(a[2]) == LowerAscii(b[2])) && SameTagName(a, b) &&
         IsInlineTag(state, a);
}

// One sweep from left to right: an inline start tag directly followed by its
// end tag goes. Of nested empty elements only the innermost pair meets.
// Whether the tokens at i and i + 1 make such a pair does not depend on the
// pairs taken before (a taken pair's tokens are never looked at again), so
// the pairs are found first, a long list in stretches on several threads,
// and then taken from left to right, each unless the one before it was.
void SweepEmptyElements(RunState& state, TokenNames& names) {
  TokenStore& list = state.TokenList;
  const int64_t last = list.LastIndex();
  const uint16_t* const stored = names.data();
  // Where both tokens' numbers are known they decide: a start tag and an
  // end tag of one name, which is not the empty one, and an inline name
  // (whether a name is inline is found once, from a tag with it).
  const int32_t empty_name = names.ids().Add({});
  const auto is_pair = [&](int64_t i, std::vector<int8_t>& inline_name) {
    const uint16_t sb = stored[i + 1];
    // A token the walks marked as no tag is neither half of a pair.
    if (sb == TokenNames::kText || (TokenNames::Known(sb) && !TokenNames::EndIn(sb))) return false;
    const uint16_t sa = stored[i];
    if (sa == TokenNames::kText || (TokenNames::Known(sa) && TokenNames::EndIn(sa))) return false;
    if (TokenNames::Known(sa) && TokenNames::Known(sb)) {
      const int32_t name = TokenNames::NameIn(sa);
      if (name != TokenNames::NameIn(sb) || name == empty_name) return false;
      if (inline_name.size() <= static_cast<size_t>(name)) inline_name.resize(static_cast<size_t>(name) + 1, -1);
      int8_t& is_inline = inline_name[static_cast<size_t>(name)];
      if (is_inline < 0) is_inline = IsInlineTag(state, list.At(i)) ? 1 : 0;
      return is_inline != 0;
    }
    return EmptyInlinePair(state, list.At(i), list.At(i + 1));
  };
  // A bit for each i whose pair (i, i + 1) matches; each stretch a whole
  // number of words, so no two threads write the same one.
  const size_t words = static_cast<size_t>(std::max<int64_t>(last, 0) + 63) / 64;
  std::vector<uint64_t> pairs(words, 0);
  const size_t parts = std::clamp<size_t>(StretchesFor(state, last), 1, std::max<size_t>(words, 1));
  RunPartsRethrowing(parts, [&](size_t k) {
    std::vector<int8_t> inline_name;  // by name number: -1 not known yet, else 0 or 1
    const auto from = static_cast<int64_t>(64 * (words / parts * k));
    const int64_t to = k + 1 == parts ? last : static_cast<int64_t>(64 * (words / parts * (k + 1)));
    for (int64_t i = from; i < to; ++i) {
      if (is_pair(i, inline_name)) pairs[static_cast<size_t>(i) / 64] |= uint64_t{1} << (i % 64);
    }
  });
  int64_t taken = -2;  // the last pair taken
  for (size_t w = 0; w < words; ++w) {
    for (uint64_t bits = pairs[w]; bits != 0; bits &= bits - 1) {
      const auto i = static_cast<int64_t>(64 * w) + std::countr_zero(bits);
      if (i == taken + 1) continue;
      list.Set(i, u"");
      list.Set(i + 1, u"");
      taken = i;
    }
  }
  // One progress step a token, made in runs.
  constexpr int64_t kProgressRun = 1024;
  for (int64_t from = 0; from < last; from += kProgressRun)
    ProgressSteps(state, from, std::min(last, from + kProgressRun) - 1);
}

}  // namespace

void BoldToHeaders(Run& run) {
  RunState& state = run.State();
  // Option 6 ticked: bold paragraphs become headings as well.
  const bool headings = state.Check1[6] == 1;
  run.Open(5);
  // The list keeps its size through both walks.
  TokenNames names(static_cast<size_t>(state.TokenList.Size()), TokenNames::kToFill);
  // The bold names first, so that their numbers are small ones.
  for (const TextView name : {TextView(u"strong"), TextView(u"b")}) names.ids().Add(name);
  // A long list is read in stretches on several threads.
  names.Fill(state.TokenList, StretchesFor(state, state.TokenList.Size()));
  WalkBuffers buffers;
  for (const TextView name : {TextView(u"strong"), TextView(u"b")}) {
    ProgressStart(state, state.LastIndex());
    BoldWalk walk(state, names, buffers, name, headings);
    walk.Run();
  }
  ProgressStart(state, state.LastIndex());
  SweepEmptyElements(state, names);
  ProgressHide(state);
  // The emptied tokens stay; the next pass compacts them away.
  run.Join();
}

}  // namespace zempral
