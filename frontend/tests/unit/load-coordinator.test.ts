import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import {
  DEBOUNCE_MS,
  LoadCoordinator,
  POLL_MS,
  TOAST_MS,
  detail_filter,
  type LatestValues,
  type LoadSink,
} from "../../src/state/load-coordinator";
import type { FrontendError } from "../../src/transport/errors";

interface Pending {
  command: string;
  args: unknown;
  demo: boolean;
  resolve(value: unknown): void;
  reject(error: unknown): void;
}

// A coordinator whose requests wait until the test answers them.
function setup(initial: Partial<LatestValues> = {}) {
  const pending: Pending[] = [];
  const latest: LatestValues = {
    filter: {},
    demo: false,
    selected: null,
    detail_range: {},
    paused: false,
    event_query: { search: "", offset: 0 },
    ...initial,
  };
  const state = {
    snapshots: [] as unknown[],
    snapshot_error: null as FrontendError | null,
    snapshot_error_text: "",
    loading: [] as boolean[],
    details: [] as unknown[],
    detail_error: "",
    busy: [] as boolean[],
    toast: "",
    shared_error: null as FrontendError | null,
    paused: [] as boolean[],
  };
  const sink: LoadSink = {
    snapshot: (snapshot) => state.snapshots.push(snapshot),
    snapshot_error: (error, text) => {
      state.snapshot_error = error;
      state.snapshot_error_text = text;
    },
    loading: (value) => state.loading.push(value),
    detail: (detail) => state.details.push(detail),
    detail_error: (text) => (state.detail_error = text),
    busy: (value) => state.busy.push(value),
    toast: (text) => (state.toast = text),
    shared_error: (error) => (state.shared_error = error),
    paused: (value) => state.paused.push(value),
  };
  const send = (command: string, args: unknown, demo: boolean) =>
    new Promise((resolve, reject) => pending.push({ command, args, demo, resolve, reject }));
  const coordinator = new LoadCoordinator(send, () => latest, sink);
  const take = (command: string) => {
    const index = pending.findIndex((request) => request.command === command);
    if (index < 0) throw new Error(`no pending ${command}`);
    return pending.splice(index, 1)[0];
  };
  return { coordinator, pending, latest, state, take };
}

const flush = () => vi.advanceTimersByTimeAsync(0);

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

describe("snapshot loads", () => {
  it("sends the first snapshot 180 ms after the start, with the loading state at once", async () => {
    const { coordinator, pending, state } = setup();
    coordinator.start();
    expect(state.loading).toEqual([true]);
    await vi.advanceTimersByTimeAsync(DEBOUNCE_MS - 1);
    expect(pending).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(1);
    expect(pending.map((request) => [request.command, request.args, request.demo])).toEqual([
      ["snapshot", { filter: {} }, false],
    ]);
    coordinator.stop();
  });

  it("sends one request for two filter changes 100 ms apart, with the second filter", async () => {
    const { coordinator, pending, latest } = setup();
    latest.filter = { provider: "codex" };
    coordinator.schedule_snapshot();
    await vi.advanceTimersByTimeAsync(100);
    latest.filter = { provider: "claude", pinned: false };
    coordinator.schedule_snapshot();
    await vi.advanceTimersByTimeAsync(DEBOUNCE_MS);
    expect(pending.map((request) => request.args)).toEqual([{ filter: { provider: "claude" } }]);
  });

  it("drops a late answer and a late failure once a newer load began", async () => {
    const { coordinator, state, take } = setup();
    void coordinator.load_snapshot(false);
    const first = take("snapshot");
    void coordinator.load_snapshot(false);
    const second = take("snapshot");
    second.resolve({ id: 2 });
    await flush();
    first.reject({ category: "index_unavailable", message: "late", next_steps: "", diagnostics: "" });
    first.resolve({ id: 1 });
    await flush();
    expect(state.snapshots).toEqual([{ id: 2 }]);
    expect(state.snapshot_error).toBeNull();
  });

  it("invalidates loads in flight as soon as the filter changes", async () => {
    const { coordinator, state, take } = setup();
    void coordinator.load_snapshot(false);
    const old = take("snapshot");
    coordinator.schedule_snapshot();
    old.resolve({ stale: true });
    await flush();
    expect(state.snapshots).toEqual([]);
  });

  it("keeps the snapshot on failure, records the error text and clears it on the next answer", async () => {
    const { coordinator, state, take } = setup();
    void coordinator.load_snapshot(true);
    take("snapshot").resolve({ n: 1 });
    await flush();
    void coordinator.load_snapshot(false);
    take("snapshot").reject({ category: "index_corrupt", message: "Broken.", next_steps: "Preserve.", diagnostics: "" });
    await flush();
    expect(state.snapshots).toEqual([{ n: 1 }]);
    expect(state.snapshot_error_text).toBe("Broken. Preserve.");
    void coordinator.load_snapshot(false);
    take("snapshot").resolve({ n: 2 });
    await flush();
    expect(state.snapshot_error).toBeNull();
    expect(state.snapshot_error_text).toBe("");
    expect(state.loading.at(-1)).toBe(false);
  });

  it("hands an unchanged answer on only once", async () => {
    const { coordinator, state, take } = setup();
    for (let i = 0; i < 2; i++) {
      void coordinator.load_snapshot(false);
      take("snapshot").resolve({ same: [1, 2] });
      await flush();
    }
    expect(state.snapshots).toHaveLength(1);
    coordinator.forget_snapshot();
    void coordinator.load_snapshot(false);
    take("snapshot").resolve({ same: [1, 2] });
    await flush();
    expect(state.snapshots).toHaveLength(2);
  });

  it("never sends C1/C2 values the engine reads otherwise", async () => {
    const { coordinator, pending, latest } = setup({ filter: { pinned: false, period: "", to: "", min_tokens: 2.5 } });
    void coordinator.load_snapshot(false);
    expect(pending[0].args).toEqual({ filter: {} });
    latest.filter = "garbage" as never;
    void coordinator.load_snapshot(false);
    expect(pending[1].args).toEqual({ filter: {} });
  });
});

describe("the poll", () => {
  it("reloads every 3 s without the loading state unless paused, and skips while a load is in flight", async () => {
    const { coordinator, pending, latest, state, take } = setup({ selected: "s1" });
    coordinator.start();
    await vi.advanceTimersByTimeAsync(DEBOUNCE_MS);
    take("snapshot").resolve({ first: true });
    await flush();
    state.loading.length = 0;
    await vi.advanceTimersByTimeAsync(POLL_MS - DEBOUNCE_MS);
    expect(pending.map((request) => request.command)).toEqual(["snapshot", "session"]);
    expect(state.loading).toEqual([]);
    take("session").resolve({});
    // The snapshot is still in flight: the next tick loads only the detail.
    await vi.advanceTimersByTimeAsync(POLL_MS);
    expect(pending.map((request) => request.command)).toEqual(["snapshot", "session"]);
    take("snapshot").resolve({});
    take("session").resolve({});
    latest.paused = true;
    await vi.advanceTimersByTimeAsync(POLL_MS * 3);
    expect(pending).toHaveLength(0);
    coordinator.stop();
  });

  it("lets a detail slower than the poll arrive", async () => {
    const { coordinator, pending, state, take } = setup({ selected: "s1" });
    void coordinator.load_detail();
    coordinator.start();
    await vi.advanceTimersByTimeAsync(POLL_MS * 2);
    expect(pending.filter((request) => request.command === "session")).toHaveLength(1);
    take("session").resolve({ slow: true });
    await flush();
    expect(state.details).toEqual([{ slow: true }]);
    coordinator.stop();
  });

  it("index-updated sets paused and reloads only while not paused", async () => {
    const { coordinator, pending, state } = setup({ selected: "s1" });
    coordinator.index_updated({ at: "2026-01-01T00:00:00+00:00", paused: true });
    expect(state.paused).toEqual([true]);
    expect(pending).toHaveLength(0);
    coordinator.index_updated({ at: "2026-01-01T00:00:00+00:00", paused: false });
    expect(pending.map((request) => request.command)).toEqual(["snapshot", "session"]);
  });

  it("index-error sets the snapshot error without dropping the snapshot", () => {
    const { coordinator, state } = setup();
    coordinator.index_error({
      category: "index_unavailable",
      message: "Background indexing could not continue.",
      next_steps: "Retry.",
      diagnostics: "x",
    });
    expect(state.snapshot_error_text).toBe("Background indexing could not continue. Retry.");
    expect(state.snapshots).toEqual([]);
  });
});

describe("detail loads", () => {
  it("drops an answer for a session that is no longer selected", async () => {
    const { coordinator, latest, state, take } = setup({ selected: "a" });
    void coordinator.load_detail();
    const request = take("session");
    latest.selected = "b";
    request.resolve({ id: "a" });
    await flush();
    expect(state.details).toEqual([]);
  });

  it("sends the detail range in place of the period", async () => {
    const { coordinator, take } = setup({
      selected: "a",
      filter: { period: "week", provider: "codex" },
      detail_range: { from: "2026-01-01T00:00:00Z", to: "2026-01-02T00:00:00Z" },
      event_query: { search: "tool", offset: 50 },
    });
    void coordinator.load_detail();
    expect(take("session").args).toEqual({
      id: "a",
      filter: { provider: "codex", from: "2026-01-01T00:00:00Z", to: "2026-01-02T00:00:00Z" },
      event_search: "tool",
      event_offset: 50,
    });
    expect(detail_filter({ period: "week" }, {})).toEqual({ period: "week" });
  });

  it("waits for a pause in the event search", async () => {
    const { coordinator, pending } = setup({ selected: "a" });
    coordinator.schedule_detail();
    await vi.advanceTimersByTimeAsync(100);
    coordinator.schedule_detail();
    await vi.advanceTimersByTimeAsync(DEBOUNCE_MS - 1);
    expect(pending).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(1);
    expect(pending).toHaveLength(1);
  });
});

describe("the request runner", () => {
  it("counts overlapping requests and stays busy until the last reload ends", async () => {
    const { coordinator, state, take } = setup({ selected: "s" });
    const first = coordinator.run_action("budget_save", { name: "a" }, "Budget saved");
    const second = coordinator.run_action("budget_remove", { id: "b" });
    expect(state.busy).toEqual([true]);
    take("budget_save").resolve({ ok: true });
    await flush();
    expect(state.toast).toBe("Budget saved");
    take("snapshot").resolve({});
    await flush();
    take("session").resolve({});
    expect(await first).toEqual({ ok: true });
    expect(state.busy).toEqual([true]);
    take("budget_remove").reject({ category: "invalid_input", message: "Missing id", next_steps: "", diagnostics: "" });
    expect(await second).toBeUndefined();
    expect(state.shared_error?.data.message).toBe("Missing id");
    expect(state.busy).toEqual([true, false]);
  });

  it("shows a toast for 4 s, restarting the time for a new one", async () => {
    const { coordinator, state } = setup();
    coordinator.show_toast("One");
    await vi.advanceTimersByTimeAsync(3000);
    coordinator.show_toast("Two");
    await vi.advanceTimersByTimeAsync(TOAST_MS - 1);
    expect(state.toast).toBe("Two");
    await vi.advanceTimersByTimeAsync(1);
    expect(state.toast).toBe("");
  });

  it("drops every answer after the window ended", async () => {
    const { coordinator, state, take } = setup();
    void coordinator.load_snapshot(false);
    coordinator.stop();
    take("snapshot").resolve({});
    await flush();
    expect(state.snapshots).toEqual([]);
  });
});
