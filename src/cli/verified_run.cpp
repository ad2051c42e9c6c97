#include "cli/verified_run.h"

#include "app/batch.h"
#include "tokens/run_state.h"
#include "verify/best_options.h"

namespace zempral {

namespace {

// The extra rewrites take the bits after the ten's, so that the search
// keeps or drops each of them like one of the ten.
constexpr int kExtraBit = kOptionCount;

// "2" for one of the ten, the name for an extra.
std::string RewriteName(int rewrite) {
  return rewrite >= kExtraBit ? kExtraNames[static_cast<size_t>(rewrite - kExtraBit)] : std::to_string(rewrite);
}

const char* VerdictName(verify::Verdict v) {
  switch (v) {
    case verify::Verdict::kSame: return "same";
    case verify::Verdict::kDifferent: return "different";
    case verify::Verdict::kUncheckable: break;
  }
  return "uncheckable";
}

}  // namespace

std::unique_ptr<verify::RenderChecker> StartRenderCheck(const CommandLine& cl, size_t targets, std::string& error) {
  verify::RenderSettings settings;
  settings.width = cl.verify_width;
  settings.targets = static_cast<int>(targets);
  return verify::RenderChecker::Start(settings, error);
}

CheckedResult CheckResult(verify::RenderChecker& checker, const CommandLine& cl, const std::string& path,
                          const std::string& original, std::string result, bool in_place, PageReport& page) {
  const auto check = checker.Open(path, original);
  CheckedResult out;
  if (cl.verify == CommandLine::Verify::kBest) {
    verify::OptionSet chosen = 0;
    for (int i = 0; i < kOptionCount; ++i) {
      if (cl.options[i] == 1) chosen |= verify::OptionSet{1} << i;
    }
    for (int i = 0; i < kExtraCount; ++i) {
      if (cl.extras[static_cast<size_t>(i)]) chosen |= verify::OptionSet{1} << (kExtraBit + i);
    }
    // The other sets of options are tried on a state of their own, which
    // reports nothing, reading the page in the same encoding.
    RunState quiet;
    quiet.BatchMode = true;
    quiet.EncodingChoice = cl.encoding;
    const auto rewrite = [&](verify::OptionSet set) -> std::optional<std::string> {
      for (int i = 0; i < kOptionCount; ++i) quiet.Check1[i] = (set >> i) & 1;
      // Option 6 is greyed, as the command line leaves it, where neither 5
      // nor 6 is chosen.
      if (quiet.Check1[5] == 0 && quiet.Check1[6] == 0) quiet.Check1[6] = 2;
      for (int i = 0; i < kExtraCount; ++i) quiet.Extra[static_cast<size_t>(i)] = ((set >> (kExtraBit + i)) & 1) != 0;
      std::string bytes, error;
      if (!TryRewrite(quiet, std::string(original), bytes, path, error)) return std::nullopt;
      return bytes;
    };
    auto choice = verify::FindBest(*check, original, std::move(result), chosen, rewrite);
    page.verdict = VerdictName(choice.verdict);
    for (int i = 0; i < kOptionCount + kExtraCount; ++i) {
      if ((choice.dropped >> i) & 1) page.dropped.push_back(RewriteName(i));
    }
    out.bytes = std::move(choice.bytes);
  } else {
    const verify::Verdict verdict = check->Compare(result);
    page.verdict = VerdictName(verdict);
    // A result that may not look the same is kept only when asked for; a
    // result written elsewhere is then the page's own bytes.
    out.bytes =
        cl.verify == CommandLine::Verify::kReport || verdict == verify::Verdict::kSame ? std::move(result) : original;
  }
  if (page.verdict == "uncheckable") page.verdict_reason = check->Reason();
  // A page that would get its own bytes back is left alone.
  out.write = !(in_place && out.bytes == original);
  page.after = static_cast<int64_t>(out.bytes.size());
  page.unchanged = out.bytes == original;
  return out;
}

std::string VerdictLine(const PageReport& page, const CommandLine& cl) {
  std::string line = page.path + ": ";
  line += page.verdict == "same"        ? "表示は同じです"
          : page.verdict == "different" ? "表示が変わります"
                                        : "確かめられません";
  line += "（" + std::to_string(page.before) + " → " + std::to_string(page.after) + " バイト";
  if (!page.dropped.empty()) {
    line += "、外した書き換え: ";
    for (size_t i = 0; i < page.dropped.size(); ++i) line += (i > 0 ? ", " : "") + page.dropped[i];
  }
  if (page.verdict != "same" && page.unchanged && cl.verify != CommandLine::Verify::kReport) line += "、元のままです";
  line += "）";
  if (!page.verdict_reason.empty()) line += ": " + page.verdict_reason;
  return line;
}

}  // namespace zempral
