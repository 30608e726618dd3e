import { describe, expect, it } from "vitest";
import { active_filters, filter_pill_text, merge_filter, request_filter } from "../../src/lib/filters";
import { sparkline_points } from "../../src/components/Sparkline";
import { axis_label, interval_keys, tooltip_value, type ChartPoint } from "../../src/components/chart-helpers";
import { compact_sessions, is_compact_mode, limit_line } from "../../src/compact/compact-rows";
import { palette_entries } from "../../src/frame/palette";
import { reporting_line } from "../../src/frame/PageArea";
import { set_reporting_zone } from "../../src/lib/format";
import { last_read_time } from "../../src/state/snapshot";

describe("filters", () => {
  it("counts only set keys other than sort, offset and limit", () => {
    const filter = { provider: "codex", sort: "tokens", offset: 500, pinned: false, search: "" };
    expect(active_filters(filter)).toEqual([["provider", "codex"]]);
  });

  it.each([
    ["min_tokens", 5000, "min tokens: 5000"],
    ["project", "/Users/me/work/app", "project: app"],
  ])("pill of %s", (key, value, expected) => expect(filter_pill_text(key, value)).toBe(expected));

  it("never sends pinned false, empty dates or bad token bounds", () => {
    const stored = {
      pinned: false,
      period: "",
      from: "",
      to: "",
      search: "",
      provider: "",
      min_tokens: -5,
      max_tokens: 1.5,
      sort: "recent",
    };
    expect(request_filter(stored)).toEqual({ search: "", provider: "", sort: "recent" });
    expect(request_filter({ min_tokens: "12", max_tokens: 40, pinned: true })).toEqual({
      min_tokens: 12,
      max_tokens: 40,
      pinned: true,
    });
    expect(request_filter("not an object")).toEqual({});
    expect(request_filter([1, 2])).toEqual({});
  });

  it("merges a change, resets the offset and drops cleared keys", () => {
    const filter = { provider: "codex", offset: 500, pinned: true, period: "week" };
    expect(merge_filter(filter, { pinned: false, period: "", min_tokens: "abc", search: "x" })).toEqual({
      provider: "codex",
      offset: 0,
      search: "x",
    });
    expect(merge_filter({}, { min_tokens: "0" })).toEqual({ min_tokens: 0, offset: 0 });
  });
});

describe("sparkline", () => {
  it.each([
    [[5], [[0, 23], [94, 23]]],
    [[0, 0, 0], [[0, 23], [47, 23], [94, 23]]],
    [[0, 10], [[0, 23], [94, 3]]],
  ])("points of %j", (values, expected) => expect(sparkline_points(values, 94, 26)).toEqual(expected));
});

describe("chart helpers", () => {
  const day = (key: string, x: number): ChartPoint => ({ key, label: `L${key}`, x });
  it.each([
    [[day("2026-01-01", 1000)], 1000, "L2026-01-01"],
    [[day("30m", 0)], 1800000, "30 min"],
    [[day("2026-01-01", 0)], Date.UTC(2026, 0, 3), "2026-01-03"],
  ])("axis label %#", (points, value, expected) => expect(axis_label(points, value)).toBe(expected));

  it("orders a chosen interval whichever end came first", () => {
    const points = ["a", "b", "c"].map((key) => ({ key, label: key }));
    expect(interval_keys(points, "c", "a")).toEqual(["a", "c"]);
    expect(interval_keys(points, "gone", "b")).toEqual(["a", "b"]);
    expect(interval_keys(points, "b", "gone")).toEqual(["b", "c"]);
  });

  it.each([
    ["Estimated cost", 1.23456, "$1.2346"],
    ["Tokens / minute", 1200, "1,200 tokens/min"],
    ["Observed tokens", 1200, "1,200 tokens"],
  ])("tooltip value of %s", (name, value, expected) => expect(tooltip_value(name, value)).toBe(expected));
});

describe("compact monitor rows", () => {
  it("lists pinned or active rows, at most six, in page order", () => {
    const rows = [
      ...Array.from({ length: 10 }, (_, i) => ({ id: `a${i}`, state: "active" })),
      { id: "p", state: "completed", pinned: true },
    ];
    expect(compact_sessions(rows).map((row) => row.id)).toEqual(["a0", "a1", "a2", "a3", "a4", "a5"]);
    const mixed = [
      { id: "idle", state: "idle" },
      { id: "pinned", state: "completed", pinned: true },
      { id: "live", state: "active" },
    ];
    expect(compact_sessions(mixed).map((row) => row.id)).toEqual(["pinned", "live"]);
  });

  it.each([
    [{ provider: "codex", scope: "primary", used_percent: null }, "codex · primary: Unavailable"],
    [{ provider: "codex", scope: "primary", used_percent: 42.5 }, "codex · primary: 42.5% reported used"],
  ])("limit line %#", (limit, expected) => expect(limit_line(limit)).toBe(expected));

  it.each([
    ["?compact=1", true],
    ["?compact=true", true],
    ["?compact=0", false],
    ["", false],
  ])("compact mode of %s", (search, expected) => expect(is_compact_mode(search)).toBe(expected));
});

describe("palette", () => {
  const sessions = Array.from({ length: 12 }, (_, i) => ({ id: `s${i}`, name: `Fix bug ${i}`, project: "shop" }));
  it("lists all pages and actions and no session for an empty query", () => {
    const entries = palette_entries("", { paused: false, demo: false, sessions });
    expect(entries.pages).toHaveLength(8);
    expect(entries.actions.map((action) => action.name)).toEqual([
      "Export current view",
      "Pause monitoring",
      "Rescan sources",
      "Explore demo workspace",
      "Add a source",
    ]);
    expect(entries.sessions).toEqual([]);
  });
  it("matches the Settings page and no action for 'set'", () => {
    const entries = palette_entries("set", { paused: true, demo: true, sessions: [] });
    expect(entries.pages.map((page) => page.name)).toEqual(["Settings"]);
    expect(entries.actions).toEqual([]);
  });
  it("offers at most eight sessions matching name and project", () => {
    expect(palette_entries("SHOP", { paused: false, demo: false, sessions }).sessions).toHaveLength(8);
    expect(palette_entries("bug 11", { paused: false, demo: false, sessions }).sessions.map((s) => s.id)).toEqual(["s11"]);
  });
});

describe("reporting line", () => {
  it.each([
    [
      { timezone: "UTC", from_local: "2026-01-01 00:00", to_local: "2026-02-01 00:00", to: "2026-02-01T00:00:00Z" },
      "UTC · 2026-01-01 00:00 → 2026-02-01 00:00 (end exclusive)",
    ],
    [
      { timezone: "UTC", from_local: null, to_local: null, to: null, observed_from: "", observed_to: "2026-01-05T20:05:09Z" },
      "UTC · Start of observed history → Jan 5, 2026, 08:05:09 PM UTC (observed history)",
    ],
    [null, " · Start of observed history → End of observed history (observed history)"],
  ])("%#", (reporting, expected) => {
    set_reporting_zone("UTC");
    expect(reporting_line(reporting)).toBe(expected);
  });

  it("takes the newest last_read of the sources", () => {
    expect(last_read_time({ sources: [{ id: "a", last_read: "2026-01-02" }, { id: "b", last_read: "" }, { id: "c", last_read: "2026-01-03" }] })).toBe("2026-01-03");
    expect(last_read_time({ sources: null })).toBeNull();
  });
});
