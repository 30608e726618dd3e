// A generated Claude Code history whose sessions the browser tests know by heart.
import { mkdirSync, writeFileSync } from "node:fs";
import path from "node:path";

export const SESSION_COUNT = 1234;
export const PROJECTS = ["alpha", "billing-service", "checkout", "docs", "engine", "frontend"];
// The long session: 450 usage events, two a minute from 10:00 UTC on 2026-03-02 (225 minutes,
// few enough for the inspector to chart minute by minute), with a model switch after the first
// 300 and one subagent.
export const LONG_ID = "long-0001";
export const LONG_EVENTS = 450;
export const LONG_START = Date.parse("2026-03-02T10:00:00Z");
export const SUBAGENT_ID = "agent-long-0001";

const line = (value) => JSON.stringify(value);

// One assistant request line of a Claude Code log, with its usage.
export function request(session, cwd, n, time, model, input, output, extra = {}) {
  return line({
    type: "assistant",
    sessionId: session,
    cwd,
    requestId: `req_${session}_${n}`,
    uuid: `u_${session}_${n}`,
    timestamp: new Date(time).toISOString(),
    message: {
      id: `msg_${session}_${n}`,
      role: "assistant",
      model,
      stop_reason: "end_turn",
      usage: { input_tokens: input, output_tokens: output, cache_read_input_tokens: 2 * input, cache_creation_input_tokens: 10 },
    },
    ...extra,
  });
}

// One user prompt line of a Claude Code log.
export function prompt(session, cwd, time, text) {
  return line({ type: "user", sessionId: session, cwd, timestamp: new Date(time).toISOString(), message: { role: "user", content: text } });
}

// Session i: project PROJECTS[i % 6], one request at 2026-03-01 00:00 UTC + i minutes with
// 1000 + i input tokens and 10 output tokens.
export function short_session(i) {
  const id = `s-${String(i).padStart(4, "0")}`;
  const project = PROJECTS[i % PROJECTS.length];
  const cwd = `/home/dev/${project}`;
  const time = Date.parse("2026-03-01T00:00:00Z") + i * 60_000;
  const model = i % 3 === 0 ? "claude-sonnet-4-6" : "claude-opus-4-6";
  return { id, project, cwd, text: [prompt(id, cwd, time, `Task number ${i}`), request(id, cwd, 1, time + 5000, model, 1000 + i, 10)].join("\n") + "\n" };
}

export function write_history(home) {
  const root = path.join(home, ".claude/projects");
  for (const project of PROJECTS) mkdirSync(path.join(root, `-home-dev-${project}`), { recursive: true });
  for (let i = 0; i < SESSION_COUNT - 2; i += 1) {
    const session = short_session(i);
    writeFileSync(path.join(root, `-home-dev-${session.project}`, `${session.id}.jsonl`), session.text);
  }
  const cwd = "/home/dev/engine";
  const lines = [prompt(LONG_ID, cwd, LONG_START - 1000, "Refactor the long-running engine")];
  for (let n = 0; n < LONG_EVENTS; n += 1) {
    const model = n < 300 ? "claude-opus-4-6" : "claude-sonnet-4-6";
    lines.push(request(LONG_ID, cwd, n, LONG_START + n * 30_000, model, 100, 20 + (n % 7)));
  }
  writeFileSync(path.join(root, "-home-dev-engine", `${LONG_ID}.jsonl`), lines.join("\n") + "\n");
  const agent = [request(LONG_ID, cwd, 9000, LONG_START + 30_000, "claude-opus-4-6", 50, 5, { isSidechain: true, agentId: "a1" })];
  writeFileSync(path.join(root, "-home-dev-engine", `${SUBAGENT_ID}.jsonl`), agent.join("\n") + "\n");
}
