// zempral-window: the window of zempral, which starts it when it is given
// no file names. A program of its own, so that the batch tool starts
// without loading Qt.
#include "gui/run_window.h"

int main(int argc, char** argv) { return zempral::RunWindow(argc, argv); }
