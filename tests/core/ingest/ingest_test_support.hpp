// Log lines and file helpers shared by the ingestion tests.
#pragma once

#include <fstream>
#include <string>

namespace vantle::ingest_test {

// One complete Claude Code usage record of its own response `n`.
inline std::string claude_line(int n, const std::string& session = "s1",
                               const std::string& timestamp = "2026-03-01T08:00:07Z") {
  return R"({"type":"assistant","sessionId":")" + session + R"(","uuid":"u)" + std::to_string(n) +
         R"(","timestamp":")" + timestamp + R"(","message":{"id":"msg_)" + std::to_string(n) +
         R"(","role":"assistant","model":"claude-opus-4-6","stop_reason":"end_turn",)" +
         R"("usage":{"input_tokens":10,"output_tokens":42,"cache_read_input_tokens":0,)" +
         R"("cache_creation_input_tokens":0}}})" + "\n";
}

// Lines `from` up to, not including, `to`.
inline std::string claude_lines(int from, int to) {
  std::string text;
  for (int n = from; n < to; ++n) text += claude_line(n);
  return text;
}

inline void append_bytes(const std::string& path, const std::string& bytes) {
  std::ofstream output(path, std::ios::binary | std::ios::app);
  output << bytes;
}

}  // namespace vantle::ingest_test
