import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { useState } from "react";
import { SessionInspector } from "../../src/inspector/SessionInspector";
import type { ShellApi } from "../../src/state/shell-api";

afterEach(cleanup);

class NoResize {
  observe() {}
  unobserve() {}
  disconnect() {}
}
globalThis.ResizeObserver ??= NoResize as never;

const usage = (extra = {}) => ({
  input: 100,
  output: 50,
  cache_read: 300,
  cache_write: 100,
  reasoning: 0,
  total: 550,
  cost: 0.5,
  unpriced_tokens: 0,
  events: 3,
  unknown_fields: [] as string[],
  ...extra,
});

function detail(extra: Record<string, unknown> = {}, session: Record<string, unknown> = {}) {
  return {
    session: {
      id: "claude:3f2a-1234-5678",
      name: "Checkout page",
      project: "shop",
      provider: "claude",
      profile: "Claude Code",
      state: "idle",
      pinned: false,
      usage: usage(),
      combined_usage: usage({ total: 900 }),
      first_at: "2026-03-01T08:00:00Z",
      last_at: "2026-03-01T08:05:00Z",
      tags: ["x"],
      notes: "",
      models: ["claude-opus-4-6"],
      parent_id: "claude:parent",
      ...session,
    },
    timeline: [],
    markers: [],
    events: [],
    event_count: 0,
    event_offset: 0,
    event_matches: 0,
    models: [{ key: "claude-opus-4-6", label: "claude-opus-4-6", ...usage() }],
    context: { used: null, capacity: null, observed_at: null },
    carry_in: usage({ total: 0 }),
    relationships: [],
    coverage: ["Complete source coverage"],
    ...extra,
  };
}

function Harness({
  value,
  tab = "Overview",
  error = "",
  run_action = vi.fn(async () => ({})) as never,
  event_offset = 0,
}: {
  value: unknown;
  tab?: string;
  error?: string;
  run_action?: ShellApi["run_action"];
  event_offset?: number;
}) {
  const [inspector_tab, set_inspector_tab] = useState(tab);
  const shell = {
    detail: value,
    detail_error_text: error,
    inspector_tab,
    set_inspector_tab,
    detail_range: {},
    set_detail_range: vi.fn(),
    event_query: { search: "", offset: event_offset },
    set_event_query: vi.fn(),
    run_action,
    show_toast: vi.fn(),
    add_to_compare: vi.fn(),
    open_export: vi.fn(),
    select_session: vi.fn(),
  } as unknown as ShellApi;
  return <SessionInspector shell={shell} on_close={() => {}} />;
}

describe("session inspector", () => {
  it("shows only the bar and the loader before the detail arrives", () => {
    render(<Harness value={null} />);
    expect(screen.getByText("Reading session metadata…")).toBeTruthy();
    expect(screen.queryByText("LOCAL METADATA · SOURCE LOGS UNCHANGED", { exact: false })).toBeNull();
    expect(screen.getByLabelText("Close session inspector")).toBeTruthy();
  });

  it("shows the error in place of the detail", () => {
    render(<Harness value={detail()} error="Session is unavailable under the current filters" />);
    expect(screen.getByText("Session unavailable")).toBeTruthy();
    expect(screen.getByText("Session is unavailable under the current filters")).toBeTruthy();
  });

  it("says the cache ratio is unavailable when cache reads are unknown", () => {
    const value = detail({}, { usage: usage({ unknown_fields: ["cache_read"] }) });
    render(<Harness value={value} />);
    expect(screen.getByText("Cache ratio unavailable")).toBeTruthy();
    expect(screen.getByText("≥ 550")).toBeTruthy();
    fireEvent.click(screen.getByRole("tab", { name: "Models" }));
    expect(screen.getByText("Unavailable")).toBeTruthy();
  });

  it("sends trimmed notes and closes the form only after a successful save", async () => {
    const answers: unknown[] = [undefined, {}];
    const run_action = vi.fn(async () => answers.shift());
    render(<Harness value={detail()} run_action={run_action as never} />);
    fireEvent.click(screen.getByText("Edit"));
    fireEvent.change(screen.getByLabelText("Session alias"), { target: { value: "   " } });
    fireEvent.change(screen.getByPlaceholderText("frontend, research"), { target: { value: "a, , b ,c" } });
    await act(async () => fireEvent.click(screen.getByText("Save locally")));
    expect(run_action).toHaveBeenLastCalledWith(
      "annotate",
      { id: "claude:3f2a-1234-5678", alias: "", notes: "", tags: ["a", "b", "c"] },
      "Session details saved",
    );
    expect((screen.getByPlaceholderText("frontend, research") as HTMLInputElement).value).toBe("a, , b ,c");
    await act(async () => fireEvent.click(screen.getByText("Save locally")));
    expect(screen.queryByPlaceholderText("frontend, research")).toBeNull();
  });

  it("pages events and disables Next on the last page", () => {
    const events = Array.from({ length: 50 }, (_, index) => ({
      id: `e${index}`,
      timestamp: "2026-03-01T08:00:00Z",
      model: "claude-opus-4-6",
      usage: usage(),
    }));
    render(
      <Harness
        value={detail({ events, event_offset: 400, event_matches: 450, event_count: 450 })}
        tab="Events"
        event_offset={400}
      />,
    );
    expect(screen.getByText("401–450 of 450 matching events")).toBeTruthy();
    expect((screen.getByText("Next events") as HTMLButtonElement).disabled).toBe(true);
    expect((screen.getByText("Previous events") as HTMLButtonElement).disabled).toBe(false);
    fireEvent.keyDown(screen.getAllByRole("row")[3], { key: "Enter" });
    expect(screen.getByText("Event provenance")).toBeTruthy();
  });

  it("fills the context bar at most and shows the uncapped share", () => {
    const value = detail({ context: { used: 250000, capacity: 200000, observed_at: null } });
    const { container } = render(<Harness value={value} tab="Context" />);
    expect(screen.getByText("125.0% of 200K tokens")).toBeTruthy();
    expect((container.querySelector(".context-card .progress-track > i") as HTMLElement).style.width).toBe("100%");
  });

  it("names the parent and every other relationship", () => {
    const relationships = [
      { id: "claude:parent", name: "Parent work", usage: usage() },
      { id: "claude:child", name: "Child work", usage: usage() },
    ];
    render(<Harness value={detail({ relationships })} tab="Relations" />);
    expect(screen.getByText("Parent session · 550 tokens")).toBeTruthy();
    expect(screen.getByText("Related / subagent · 550 tokens")).toBeTruthy();
    expect(screen.getByText("You are here")).toBeTruthy();
  });
});
