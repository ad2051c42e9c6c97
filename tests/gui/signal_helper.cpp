// For the window test: a process that sets up its signals as the window
// does, starts the render check's browser with a first check, and then
// writes a page atomically over and over until a signal ends it.
#include <cstdio>
#include <string>

#include "app/file_io.h"
#include "gui/render_check.h"

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  const std::string folder = argv[1];
  zempral::RemoveTemporaryFilesOnSignals();
  zempral::WindowRenderCheck check("chromium");
  zempral::RunState state;
  std::string result = "<html><body><ul>q</ul></body></html>";
  zempral::RenderVerdict verdict;
  QString error;
  if (!check.Check(state, folder + "/page.htm", "<html><body><blockquote>q</blockquote></body></html>", result, false,
                   verdict, error) ||
      !verdict.shown) {
    return 1;
  }
  std::puts("writing");
  std::fflush(stdout);
  const std::string page(8 << 20, 'x');
  for (;;) {
    std::string why;
    zempral::WriteFileAtomically(folder + "/out.htm", page, why);
  }
}
