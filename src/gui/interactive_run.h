// An interactive run: the result goes to a temporary file beside the input
// (the input's path with ".q_x" appended); the user may compare both pages in
// the browser and then names the file that keeps the result.
#pragma once

#include <QByteArray>
#include <QString>
#include <functional>
#include <string>

#include "gui/dialogs.h"
#include "tokens/run_state.h"

namespace zempral {

// The input's path with ".q_x" appended to the whole name.
QString TempPathFor(const QString& input);

// The temporary path with every ".q_x" removed, in any letter case: the
// name offered for keeping the result, normally the input itself.
QString DefaultName(const QString& temp_path);

// "file://" and the absolute path with every byte other than A-Z a-z 0-9
// "-._~/" percent-encoded: plain ASCII that no path can break out of a
// quoted attribute with.
QByteArray FileUrl(const QString& path);

// The two-frame page, input left and result right: five lines, each ended
// by CR LF, encoded in CP932.
std::string ComparisonPage(const QString& left, const QString& right);

// Looks at the page's bytes and its result before the result is written,
// and may replace the result; false, with `error` set, fails the run.
using ResultCheck = std::function<bool(const std::string& original, std::string& result, QString& error)>;

// Reads `input`, rewrites it with the state's options, hands both to `check`
// when there is one, and writes the result to `temp_path`, replacing
// whatever was there (a link of that name is replaced, not followed). On
// failure nothing is written and `error` says why.
bool RunToTempFile(RunState& state, const QString& input, const QString& temp_path, QString& error,
                   const ResultCheck& check = {});

// After RunToTempFile: shows the comparison page when asked to (the input
// on the left, on the right a copy of the result beside the input with the
// input's extension, both removed once the name is answered), asks for the
// file name and moves the result there, over an existing file only after
// "上書き" is confirmed, or discards it. A relative name is taken from the
// input's folder; a name on another file system gets a copy, written
// atomically, before the temporary file goes. Whatever cannot be done is
// told in a message, and the result then stays in the temporary file.
// `verdict`, when not empty, is shown above the question.
void FinishInteractiveRun(const QString& temp_path, bool compare_in_browser, Dialogs& dialogs,
                          const QString& verdict = {});

}  // namespace zempral
