// vantle: the desktop application. A second start shows the running window.
#include "shell/heap.hpp"
#include "shell/platform/gtk_desktop.hpp"

#include <cstdlib>

int main(int argc, char** argv) {
  vantle::shell::configure_heap();
  vantle::shell::platform::DesktopOptions options;
  if (const char* probe = std::getenv("VANTLE_SELF_TEST")) options.self_test_output = probe;
  options.automation = vantle::shell::platform::take_automation_argument(argc, argv);
  return vantle::shell::platform::run_desktop(argc, argv, options);
}
