// A home folder with three small Claude Code sessions on the three days before today, whose
// figures the report-page tests know:
//   alpha  /home/dev/alpha  yesterday         input 700, output 300, cache read 500: 1,500 tokens
//   beta   /home/dev/beta   two days ago      input 800, output 200: 1,000 tokens
//   gamma  /home/dev/gamma  three days ago    input 50, output 50: 100 tokens
import { mkdirSync, mkdtempSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";

export const day_before_today = (days) => new Date(Date.now() - days * 86400000).toISOString().slice(0, 10);

const SESSIONS = [
  { id: "alpha", cwd: "/home/dev/alpha", days: 1, time: "10:00:00", model: "claude-sonnet-4-6", usage: [[400, 100, 500], [300, 200, 0]] },
  { id: "beta", cwd: "/home/dev/beta", days: 2, time: "09:00:00", model: "claude-opus-4-6", usage: [[800, 200, 0]] },
  { id: "gamma", cwd: "/home/dev/gamma", days: 3, time: "08:00:00", model: "claude-haiku-4-5", usage: [[50, 50, 0]] },
];

function session_lines(session) {
  const start = Date.parse(`${day_before_today(session.days)}T${session.time}Z`);
  const base = { sessionId: session.id, cwd: session.cwd };
  const lines = [{ ...base, type: "user", timestamp: new Date(start).toISOString(), message: { role: "user", content: "Work" } }];
  session.usage.forEach(([input, output, cache_read], index) => {
    lines.push({
      ...base,
      type: "assistant",
      requestId: `${session.id}-request-${index}`,
      uuid: `${session.id}-line-${index}`,
      timestamp: new Date(start + (index + 1) * 120000).toISOString(),
      message: {
        id: `${session.id}-message-${index}`,
        role: "assistant",
        model: session.model,
        stop_reason: "end_turn",
        usage: { input_tokens: input, output_tokens: output, cache_read_input_tokens: cache_read, cache_creation_input_tokens: 0 },
      },
    });
  });
  return lines.map((line) => JSON.stringify(line)).join("\n") + "\n";
}

export function report_home() {
  const home = mkdtempSync(path.join(tmpdir(), "vantle-reports-"));
  for (const session of SESSIONS) {
    const folder = path.join(home, ".claude/projects", session.cwd.replaceAll("/", "-"));
    mkdirSync(folder, { recursive: true });
    writeFileSync(path.join(folder, `${session.id}.jsonl`), session_lines(session));
  }
  mkdirSync(path.join(home, ".codex"), { recursive: true });
  mkdirSync(path.join(home, "data"), { recursive: true });
  return home;
}
