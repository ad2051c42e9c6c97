// The run driver: the chosen rewrites in the registry's order (see
// engine/rewrites.h), then the final status. Text in, text out; files are
// the caller's.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "tokens/run.h"
#include "tokens/run_state.h"
#include "tokens/text.h"
#include "tokens/tokenizer.h"

namespace zempral {

// Applies the selected rewrites to the document, shows the final status
// (new byte length / InputLength), and leaves the token list empty and
// TokensValid clear, ready for the next run.
void RunPasses(RunState& state, Text& document);

// One run over the bytes of a page, in two steps: the constructor decodes
// it, sets InputLength and runs the selected rewrites; Encode or EncodeAll
// then gives the result. The destructor leaves the state ready for the next
// run, also when a step throws (out of memory).
class PageRun {
 public:
  PageRun(RunState& state, std::string&& input);
  ~PageRun();
  PageRun(const PageRun&) = delete;
  PageRun& operator=(const PageRun&) = delete;

  // The result encoded, handed to `write` in consecutive pieces of at most
  // 512 KiB; stops and returns false when `write` does.
  bool Encode(const std::function<bool(std::string_view)>& write);
  std::string EncodeAll();
  // The byte count of the result.
  int64_t ResultBytes() { return run_.ByteLength(); }

 private:
  void End();
  // How many threads besides this one encode the result (see Encode).
  size_t EncodeWorkers() const;
  RunState& state_;
  Text document_;
  Run run_;
};

// One run over the bytes of a page: decode, InputLength, RunPasses, encode.
std::string RewriteBytes(RunState& state, std::string_view input);
// The same, releasing the input's memory as soon as it is decoded.
std::string RewriteOwnedBytes(RunState& state, std::string&& input);

}  // namespace zempral
