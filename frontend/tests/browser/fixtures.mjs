// Small engine documents for the scripted service, shaped like the engine's own.
export function snapshot_document({ timezone = "UTC", sessions = [], demo = false } = {}) {
  return {
    active_sessions: sessions.filter((row) => row.state === "active").length,
    alerts: [],
    demo,
    limits: [{ provider: "codex", scope: "primary window", used_percent: null }],
    recent_rate: 1200,
    reporting: {
      timezone,
      from: null,
      from_local: null,
      to: null,
      to_local: null,
      observed_from: "2026-03-01T08:00:07Z",
      observed_to: "2026-03-01T08:05:00Z",
      period: "all",
    },
    sessions,
    settings: {
      theme: "dark",
      density: "comfortable",
      timezone,
      redact_paths: false,
      redact_labels: false,
    },
    sources: [{ id: "claude", provider: "claude", enabled: true, last_read: "2026-03-01T08:05:00Z" }],
    today: { total: 1500, cost: 0.5, unpriced_tokens: 0, inferred_price_tokens: 0 },
    total_sessions: sessions.length,
  };
}

export const CORRUPT_INDEX = {
  category: "index_corrupt",
  message: "The local index could not be read.",
  next_steps:
    "Preserve a recovery copy, then restore a known-good backup. Your original index and notes are kept; Vantle will not rebuild automatically.",
  diagnostics: "open_index: file is not a database",
};

// A bridge that stands in for the desktop shell: records every call and answers from a table.
// Runs inside the page (addInitScript), so it may use only what the page has.
export function install_fake_bridge(answers) {
  const calls = [];
  const listeners = {};
  window.__VANTLE_TEST__ = {
    calls,
    emit(event, payload) {
      for (const callback of listeners[event] ?? []) callback(payload);
    },
    answers,
  };
  window.__VANTLE_IPC__ = {
    invoke(command, args) {
      calls.push({ command, args });
      const key = command === "dispatch" ? `dispatch:${args.request.command}` : command;
      const table = window.__VANTLE_TEST__.answers;
      const queue = table[key];
      const answer = Array.isArray(queue) ? (queue.length > 1 ? queue.shift() : queue[0]) : queue;
      if (answer === undefined) return Promise.reject(`unexpected ${key}`);
      if (answer && answer.reject !== undefined) return Promise.reject(answer.reject);
      return Promise.resolve(answer.resolve);
    },
    listen(event, callback) {
      (listeners[event] ??= []).push(callback);
      return Promise.resolve(() => {
        listeners[event] = listeners[event].filter((entry) => entry !== callback);
      });
    },
  };
}
