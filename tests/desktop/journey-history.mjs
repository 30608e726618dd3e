// A small history for the desktop journey: two Claude Code sessions and two Codex sessions on the
// days before today, each folder a source of its own.
import { mkdirSync, writeFileSync } from "node:fs";
import path from "node:path";
import { prompt, request } from "../../frontend/tests/browser/history.mjs";
import { day_before_today } from "../../frontend/tests/browser/report-fixture.mjs";

// `usage` holds one [input, output] pair per usage event.
export const SESSIONS = [
  {
    provider: "claude", id: "journey-a", cwd: "/home/dev/storefront", days: 1, time: "10:00:00",
    prompt: "Design the checkout flow", model: "claude-sonnet-4-6", usage: [[1200, 300], [800, 150]],
  },
  {
    provider: "claude", id: "journey-b", cwd: "/home/dev/billing", days: 2, time: "09:00:00",
    prompt: "Fix the invoice rounding", model: "claude-opus-4-6", usage: [[500, 90]],
  },
  {
    provider: "codex", id: "th-journey-c", cwd: "/home/dev/api", days: 1, time: "14:00:00",
    prompt: "Add pagination to the API", model: "gpt-5.6-sol", usage: [[900, 60], [400, 40]],
  },
  {
    provider: "codex", id: "th-journey-d", cwd: "/home/dev/cli", days: 3, time: "16:00:00",
    prompt: "Write the release notes", model: "gpt-5.6-sol", usage: [[300, 20]],
  },
];

export const EVENT_COUNT = SESSIONS.reduce((sum, session) => sum + session.usage.length, 0);

const start_of = (session) => Date.parse(`${day_before_today(session.days)}T${session.time}Z`);
const iso = (time) => new Date(time).toISOString();

function claude_log(session) {
  const start = start_of(session);
  const lines = [prompt(session.id, session.cwd, start, session.prompt)];
  session.usage.forEach(([input, output], n) => {
    lines.push(request(session.id, session.cwd, n, start + (n + 1) * 60_000, session.model, input, output));
  });
  return lines.join("\n") + "\n";
}

function codex_log(session) {
  const start = start_of(session);
  const line = (time, type, payload) => JSON.stringify({ timestamp: iso(time), type, payload });
  const lines = [
    line(start, "session_meta", { id: session.id, timestamp: iso(start), cwd: session.cwd }),
    line(start + 1000, "turn_context", { turn_id: "t1", cwd: session.cwd, model: session.model }),
    line(start + 2000, "response_item", {
      type: "message",
      role: "user",
      content: [{ type: "input_text", text: session.prompt }],
    }),
  ];
  const total = { input_tokens: 0, cached_input_tokens: 0, output_tokens: 0, reasoning_output_tokens: 0 };
  session.usage.forEach(([input, output], n) => {
    const last = { input_tokens: input, cached_input_tokens: 0, output_tokens: output, reasoning_output_tokens: 0 };
    total.input_tokens += input;
    total.output_tokens += output;
    const info = { total_token_usage: { ...total }, last_token_usage: last, model_context_window: 272000 };
    lines.push(line(start + (n + 1) * 60_000, "event_msg", { type: "token_count", info }));
  });
  return lines.join("\n") + "\n";
}

// Writes the logs under `root`; answers the folder of each provider.
export function write_journey_history(root) {
  const folders = { claude: path.join(root, "claude-logs"), codex: path.join(root, "codex-logs") };
  for (const session of SESSIONS) {
    const start = start_of(session);
    if (session.provider === "claude") {
      const folder = path.join(folders.claude, session.cwd.replaceAll("/", "-"));
      mkdirSync(folder, { recursive: true });
      writeFileSync(path.join(folder, `${session.id}.jsonl`), claude_log(session));
    } else {
      const day = iso(start).slice(0, 10);
      const folder = path.join(folders.codex, ...day.split("-"));
      mkdirSync(folder, { recursive: true });
      const stamp = iso(start).slice(0, 19).replaceAll(":", "-");
      writeFileSync(path.join(folder, `rollout-${stamp}-${session.id}.jsonl`), codex_log(session));
    }
  }
  return folders;
}
