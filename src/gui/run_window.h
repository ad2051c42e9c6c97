// Start-up of the window, for a start without file names.
#pragma once

namespace zempral {

// Shows the window and serves it until it is closed; returns the exit
// status. Without a display it says so and returns 2 before creating any
// QApplication, which would abort. `argc` must outlive the call's own
// QApplication, as Qt requires.
int RunWindow(int& argc, char** argv);

}  // namespace zempral
