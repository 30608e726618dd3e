// Both development tools explain themselves with --help and -h.
#include "tests/core/temp_folder.hpp"
#include "tests/tools/tool_process.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vantle::tools {
namespace {

using testing_support::run_tool;
using testing_support::TempFolder;
using testing_support::ToolRun;

// Each tool runs twice, once per flag, and both runs must exit with 0 and print the listed texts.
TEST(ToolHelp, ListsModesOptionsCommandsAndAnExample) {
  const struct {
    const char* tool;
    // Each text is searched for as an exact substring of standard output, so spacing counts: "GET
    // /api/health" matches only with its two spaces.
    std::vector<const char*> says;
  } tools[] = {
      {VANTLE_DISPATCH_TOOL,
       {"usage:", "request '<Request JSON>'", "index", "--data-dir", "snapshot", "budget_save",
        "index_preserve", "\"demo\": true"}},
      {VANTLE_PREVIEW_TOOL,
       {"usage:", "--data-dir", "--port", "--frontend", "POST /api/dispatch",
        "POST /api/monitoring", "GET  /api/health", "snapshot", "curl"}},
  };
  TempFolder folder;
  for (const auto& tool : tools) {
    for (const char* flag : {"--help", "-h"}) {
      // HOME is the only variable the child receives. The same folder also takes tool.out and
      // tool.err, which each run truncates, so no output carries over to the next flag.
      const ToolRun result = run_tool(tool.tool, {flag}, {{"HOME", folder.path().string()}}, folder);
      EXPECT_EQ(result.status, 0) << tool.tool << " " << flag << result.err;
      EXPECT_EQ(result.err, "") << tool.tool << " " << flag;
      for (const char* text : tool.says) {
        EXPECT_NE(result.out.find(text), std::string::npos) << tool.tool << " " << flag << " lacks " << text;
      }
    }
  }
}

}  // namespace
}  // namespace vantle::tools
