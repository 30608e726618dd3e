import { describe, expect, it } from "vitest";
import {
  cache_ratio,
  chart_series,
  context_share,
  cumulative,
  event_paging,
  form_range,
  interval_range,
  known_tab,
  parse_tags,
  strip_provider,
} from "../../src/inspector/inspector-helpers";

describe("interval of the timeline", () => {
  it("brushing 13:05 to 13:07 at +02:00 covers 11:05 to 11:08 UTC", () => {
    expect(interval_range("2026-10-04 13:05 +02:00", "2026-10-04 13:07 +02:00")).toEqual({
      from: "2026-10-04T11:05:00Z",
      to: "2026-10-04T11:08:00Z",
    });
  });

  it.each([
    ["a negative offset", "2026-01-31 23:59 -05:00", "2026-01-31 23:59 -05:00", "2026-02-01T04:59:00Z", "2026-02-01T05:00:00Z"],
    ["the end of a year", "2026-12-31 23:59 +00:00", "2026-12-31 23:59 +00:00", "2026-12-31T23:59:00Z", "2027-01-01T00:00:00Z"],
  ])("reads %s", (_, first, last, from, to) => expect(interval_range(first, last)).toEqual({ from, to }));

  it.each([["00005m"], ["2026-10-04"], ["2026-10-04 25:05 +02:00"], [""]])("leaves the range alone for %j", (key) =>
    expect(interval_range(key, "2026-10-04 13:07 +02:00")).toBeNull(),
  );

  it("reads the form in the device's zone, leaves out empty fields and adds no minute", () => {
    const from = new Date(2026, 2, 2, 9, 30);
    expect(form_range("2026-03-02T09:30", "")).toEqual({ from: from.toISOString().replace(".000Z", "Z") });
    expect(form_range("", "")).toEqual({});
    const through = new Date(2026, 2, 2, 10, 0);
    expect(form_range("", "2026-03-02T10:00").to).toBe(through.toISOString().replace(".000Z", "Z"));
  });
});

describe("inspector figures", () => {
  it("splits tags at commas and drops empty parts", () => {
    expect(parse_tags("a, , b ,c")).toEqual(["a", "b", "c"]);
    expect(parse_tags("  ")).toEqual([]);
  });

  it.each([
    ["reads share of all input", { input: 100, cache_read: 300, cache_write: 100 }, 60],
    ["none without input", { input: 0, cache_read: 0, cache_write: 0 }, null],
    ["none when cache reads are unknown", { input: 100, cache_read: 0, cache_write: 0, unknown_fields: ["cache_read"] }, null],
    ["kept when only output is unknown", { input: 50, cache_read: 50, cache_write: 0, unknown_fields: ["output"] }, 50],
  ])("cache ratio %s", (_, usage, ratio) => expect(cache_ratio(usage)).toBe(ratio));

  it.each([
    [250000, 200000, { fill: 100, text: "125.0" }],
    [50000, 200000, { fill: 25, text: "25.0" }],
    [null, 200000, null],
    [50000, null, null],
    [50000, 0, null],
  ])("context %j of %j", (used, capacity, share) => expect(context_share(used, capacity)).toEqual(share));

  it.each([
    [400, 50, 450, "401–450"],
    [0, 200, 450, "1–200"],
    [0, 0, 0, "0–0"],
  ])("event page at %i with %i shown of %i reads %s", (offset, shown, matches, text) =>
    expect(event_paging(offset, shown, matches)).toBe(text),
  );

  it("runs totals and costs from the first point", () => {
    const points = [
      { key: "a", label: "a", total: 5, cost: 0.5 },
      { key: "b", label: "b", total: 0, cost: 0 },
      { key: "c", label: "c", total: 7, cost: 0.25 },
    ];
    expect(cumulative(points).map((point) => [point.total, point.cost])).toEqual([
      [5, 0.5],
      [5, 0.5],
      [12, 0.75],
    ]);
  });

  it("strips the provider prefix and falls back to Overview for unknown tabs", () => {
    expect(strip_provider("claude:3f2a-1")).toBe("3f2a-1");
    expect(strip_provider("codex:abc")).toBe("abc");
    expect(strip_provider("other:abc")).toBe("other:abc");
    expect(known_tab("Relations")).toBe("Relations");
    expect(known_tab("Nope")).toBe("Overview");
  });
});

describe("drawn series of a long timeline", () => {
  const minutes = (count: number) =>
    Array.from({ length: count }, (_, index) => ({ key: `k${index}`, label: `k${index}`, total: index, cost: 1 }));

  it("draws a short timeline as it is", () => {
    const series = chart_series(minutes(5), false, 10);
    expect(series.points.map((point) => point.total)).toEqual([0, 1, 2, 3, 4]);
    expect(series.last_keys.get("k4")).toBe("k4");
  });

  it("averages runs of minutes and remembers the last minute of each run", () => {
    const series = chart_series(minutes(10), false, 4);
    expect(series.points.map((point) => [point.key, point.total])).toEqual([
      ["k0", 1],
      ["k3", 4],
      ["k6", 7],
      ["k9", 9],
    ]);
    expect(series.last_keys.get("k3")).toBe("k5");
    expect(series.last_keys.get("k9")).toBe("k9");
  });

  it("keeps the running totals of the last minute of each run", () => {
    const series = chart_series(minutes(10), true, 4);
    expect(series.points.map((point) => [point.total, point.cost])).toEqual([
      [3, 3],
      [15, 6],
      [36, 9],
      [45, 10],
    ]);
  });
});
