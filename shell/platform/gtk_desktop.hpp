// The desktop application on GTK 3 and WebKitGTK 4.1: one GtkApplication (a second start shows
// the running window), the window "main" and the compact monitor, each a web view on the
// embedded front-end under the "vantle:" scheme with the bridge `window.__VANTLE_IPC__`, the
// application menu, the tray and the start-up of the shell core.
#pragma once

#include <string>

namespace vantle::shell::platform {

struct DesktopOptions {
  // Set only by the desktop tests (VANTLE_SELF_TEST): after the main page has rendered, a fixed
  // probe runs in it, its findings are written to this file and the main window is closed.
  std::string self_test_output;
};

// Runs the application; answers the process's exit status.
int run_desktop(int argc, char** argv, const DesktopOptions& options);

}  // namespace vantle::shell::platform
