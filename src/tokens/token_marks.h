// For walks over a long token list, which read it in stretches on several
// threads: how many stretches, and marks of the tokens a walk acts on,
// found ahead of it.
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "tokens/parallel.h"
#include "tokens/run_state.h"
#include "tokens/text.h"
#include "tokens/token_store.h"

namespace zempral {

// How many stretches a walk over `tokens` tokens reads them in: one a thread
// the run may use, each of at least 2^17 tokens, at most 16.
inline size_t StretchesFor(const RunState& state, int64_t tokens) {
  constexpr int64_t kStretch = int64_t{1} << 17;
  return static_cast<size_t>(std::clamp<int64_t>(std::min<int64_t>(state.Threads, tokens / kStretch), 1, 16));
}

// One bit a token of list[0, end), set where `accept` takes the token. For
// walks that act on few tokens: the tokens they look at are found ahead of
// them, a long list in `stretches` stretches at once, each on a thread of its
// own (each stretch a whole number of 64-bit words, so no two threads
// write the same word). `accept` must only read the token.
class TokenMarks {
 public:
  template <typename Accept>
  TokenMarks(const TokenStore& list, int64_t end, size_t stretches, const Accept& accept)
      : end_(end), words_(static_cast<size_t>(std::max<int64_t>(end, 0) + 63) / 64, 0) {
    const size_t words = words_.size();
    stretches = std::clamp<size_t>(stretches, 1, std::max<size_t>(words, 1));
    const auto start = [words, stretches](size_t k) { return static_cast<int64_t>(64 * (words / stretches * k)); };
    RunParts(stretches, [&](size_t k) {
      const int64_t to = k + 1 == stretches ? end : start(k + 1);
      for (int64_t i = list.FindToken(start(k), to, accept); i < to; i = list.FindToken(i + 1, to, accept)) {
        words_[static_cast<size_t>(i) / 64] |= uint64_t{1} << (i % 64);
      }
    });
  }

  // How many tokens are marked.
  size_t Count() const {
    size_t n = 0;
    for (const uint64_t w : words_) n += static_cast<size_t>(std::popcount(w));
    return n;
  }

  // The first marked index from `from` (at least 0) on, or `end`.
  int64_t Next(int64_t from) const {
    if (from >= end_) return end_;
    size_t w = static_cast<size_t>(from) / 64;
    uint64_t bits = words_[w] & (~uint64_t{0} << (from % 64));
    while (bits == 0) {
      if (++w == words_.size()) return end_;
      bits = words_[w];
    }
    return static_cast<int64_t>(64 * w) + std::countr_zero(bits);
  }

 private:
  int64_t end_;
  std::vector<uint64_t> words_;
};

}  // namespace zempral
