// The entry point of zempral.exe. Windows hands the arguments over in UTF-16;
// the program takes them, like every name, in UTF-8. The pages read from
// standard input and written to standard output are bytes, never text with
// its line ends changed; and a console shows the UTF-8 messages as such.
#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#ifndef NOMINMAX
#define NOMINMAX
#endif
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include "wide_text.h"

int ZempralMain(int argc, char** argv);

// The C library expands no wildcards of its own: batch mode takes the first
// file that matches each argument, as it does on Linux.
extern "C" {
int _dowildcard = 0;
}

namespace {

UINT console_code_page = 0;

void RestoreConsole() {
  if (console_code_page != 0) ::SetConsoleOutputCP(console_code_page);
}

// A console on standard error shows UTF-8 while the program runs, and the
// escape codes with which the progress bar clears its line.
void PrepareConsole() {
  const HANDLE err = ::GetStdHandle(STD_ERROR_HANDLE);
  DWORD mode = 0;
  if (err == INVALID_HANDLE_VALUE || !::GetConsoleMode(err, &mode)) return;
  console_code_page = ::GetConsoleOutputCP();
  if (::SetConsoleOutputCP(CP_UTF8)) {
    std::atexit(RestoreConsole);
  } else {
    console_code_page = 0;
  }
  ::SetConsoleMode(err, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING);
}

}  // namespace

int wmain(int argc, wchar_t** wargv) {
  _setmode(_fileno(stdin), _O_BINARY);
  _setmode(_fileno(stdout), _O_BINARY);
  PrepareConsole();
  std::vector<std::string> args;
  args.reserve(static_cast<size_t>(argc));
  for (int i = 0; i < argc; ++i) args.push_back(zempral::windows::Utf8(wargv[i]));
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  const int status = ZempralMain(argc, argv.data());
  std::fflush(stdout);
  std::fflush(stderr);
  return status;
}
