import { act, cleanup, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

class NoResize {
  observe() {}
  unobserve() {}
  disconnect() {}
}
globalThis.ResizeObserver ??= NoResize as never;

const snapshot = {
  active_sessions: 0,
  reporting: { timezone: "UTC", to: null, observed_from: "", observed_to: "" },
  settings: { theme: "light", density: "compact", timezone: "UTC", redact_paths: true, redact_labels: false },
  sources: [],
  sessions: [],
};

// A desktop bridge whose event subscriptions complete only when the test says so.
function slow_bridge() {
  const unlisten = vi.fn();
  const pending: (() => void)[] = [];
  const invoke = vi.fn(async (command: string) => {
    if (command === "monitoring") return { paused: false };
    if (command === "dispatch") return snapshot;
    throw "unexpected";
  });
  const listen = vi.fn(
    (_event: string, _callback: (payload: unknown) => void) =>
      new Promise<() => void>((resolve) => pending.push(() => resolve(unlisten))),
  );
  return { invoke, listen, unlisten, complete: () => pending.splice(0).forEach((done) => done()) };
}

async function mount(bridge: ReturnType<typeof slow_bridge>) {
  vi.resetModules();
  window.__VANTLE_IPC__ = { invoke: bridge.invoke, listen: bridge.listen };
  const { App } = await import("../../src/App");
  return render(<App />);
}

beforeEach(() => {
  vi.useFakeTimers();
  localStorage.clear();
  document.documentElement.removeAttribute("data-theme");
});

afterEach(() => {
  cleanup();
  vi.useRealTimers();
  delete window.__VANTLE_IPC__;
});

describe("AppShell inside the desktop shell", () => {
  it("asks for the first snapshot through the bridge after 180 ms and applies its settings", async () => {
    const bridge = slow_bridge();
    await mount(bridge);
    const dispatches = () => bridge.invoke.mock.calls.filter(([command]) => command === "dispatch");
    await act(() => vi.advanceTimersByTimeAsync(179));
    expect(dispatches()).toHaveLength(0);
    await act(() => vi.advanceTimersByTimeAsync(1));
    expect(dispatches()).toEqual([["dispatch", { request: { command: "snapshot", args: { filter: {} }, demo: false } }]]);
    await act(() => vi.advanceTimersByTimeAsync(0));
    expect(screen.getByLabelText("Reporting range").textContent).toBe(
      "UTC · Start of observed history → End of observed history (observed history)",
    );
    expect(document.documentElement.dataset.theme).toBe("light");
    expect(document.documentElement.dataset.density).toBe("compact");
    expect(bridge.listen.mock.calls.map(([event]) => event)).toEqual(["index-updated", "index-error", "navigate"]);
  });

  it("drops a subscription that completes after the window ended", async () => {
    const bridge = slow_bridge();
    const view = await mount(bridge);
    view.unmount();
    expect(bridge.unlisten).not.toHaveBeenCalled();
    await act(async () => bridge.complete());
    expect(bridge.unlisten).toHaveBeenCalledTimes(3);
  });

  it("drops its subscriptions when the window ends", async () => {
    const bridge = slow_bridge();
    const view = await mount(bridge);
    await act(async () => bridge.complete());
    view.unmount();
    expect(bridge.unlisten).toHaveBeenCalledTimes(3);
  });
});
