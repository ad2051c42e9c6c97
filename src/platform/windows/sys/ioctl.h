// The one terminal request of the command line on Windows: the width of the
// console that a file descriptor writes to.
#pragma once

#include <io.h>
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

struct winsize {
  unsigned short ws_row, ws_col, ws_xpixel, ws_ypixel;
};

#define TIOCGWINSZ 0x5413

inline int ioctl(int fd, unsigned long request, winsize* size) {
  CONSOLE_SCREEN_BUFFER_INFO info;
  const HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
  if (request != TIOCGWINSZ || handle == INVALID_HANDLE_VALUE || !GetConsoleScreenBufferInfo(handle, &info)) return -1;
  size->ws_col = static_cast<unsigned short>(info.srWindow.Right - info.srWindow.Left + 1);
  size->ws_row = static_cast<unsigned short>(info.srWindow.Bottom - info.srWindow.Top + 1);
  size->ws_xpixel = size->ws_ypixel = 0;
  return 0;
}
