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
  // Set by the argument "--automation": WebDriver (WebKitWebDriver) may drive the main view.
  bool automation = false;
};

// Takes the argument "--automation" out of argv (GApplication refuses options it does not know)
// and answers whether it was there.
bool take_automation_argument(int& argc, char** argv);

// Runs the application; answers the process's exit status.
int run_desktop(int argc, char** argv, const DesktopOptions& options);

}  // namespace vantle::shell::platform
