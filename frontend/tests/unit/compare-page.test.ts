import { describe, expect, it } from "vitest";
import {
  compare_candidates,
  cost_comparable,
  delta_text,
  merge_timeline,
  toggle_compared,
  token_difference,
} from "../../src/pages/compare/compare-helpers";

describe("the change against the baseline", () => {
  it.each([
    [1500, 1000, "+50.0%"],
    [500, 1000, "-50.0%"],
    [1000, 1000, "+0.0%"],
    [500, 0, "No baseline"],
    [0, 0, "0%"],
  ])("%d against %d is %s", (value, base, text) => expect(delta_text(value, base)).toBe(text));

  it.each([
    [1500, 1000, "(+500 tokens)"],
    [1000, 1000, "(+0 tokens)"],
    [1000, 3500, "(-2.5K tokens)"],
  ])("the token difference of %d against %d is %s", (value, base, text) =>
    expect(token_difference(value, base)).toBe(text));

  it("compares costs only when both are priced in part", () => {
    expect(cost_comparable({ total: 10, unpriced_tokens: 5 }, { total: 10, unpriced_tokens: 0 })).toBe(true);
    expect(cost_comparable({ total: 10, unpriced_tokens: 10 }, { total: 10, unpriced_tokens: 0 })).toBe(false);
    expect(cost_comparable({ total: 10, unpriced_tokens: 0 }, { total: 0, unpriced_tokens: 0 })).toBe(false);
  });
});

describe("the merged timeline", () => {
  const items = [
    {
      timeline: [
        { key: "00002m", x: 120000, label: "00002m", total: 30 },
        { key: "00000m", x: 0, label: "00000m", total: 10 },
      ],
    },
    { timeline: [{ key: "00001m", x: 60000, label: "00001m", total: 5 }, { key: "00002m", x: 120000, label: "00002m", total: 7 }] },
    { timeline: null },
  ];

  it("merges the items' points by key, zero where an item has none, ordered by x", () => {
    expect(merge_timeline(items, "elapsed")).toEqual([
      { x: 0, label: "0 min", series0: 10, series1: 0, series2: 0 },
      { x: 60000, label: "1 min", series0: 0, series1: 5, series2: 0 },
      { x: 120000, label: "2 min", series0: 30, series1: 7, series2: 0 },
    ]);
  });

  it("keeps the first point's x and label under wall-clock alignment", () => {
    const wall = [
      { timeline: [{ key: "2026-03-01 10:00 +00:00", x: 1772359200000, label: "10:00 here", total: 4 }] },
      { timeline: [{ key: "2026-03-01 10:00 +00:00", x: 1, label: "other", total: 6 }, { key: "k", total: 1 }] },
    ];
    expect(merge_timeline(wall, "wall")).toEqual([
      { x: 0, label: "", series0: 0, series1: 1 },
      { x: 1772359200000, label: "10:00 here", series0: 4, series1: 6 },
    ]);
  });
});

describe("the session picker", () => {
  const sessions = Array.from({ length: 50 }, (_, i) => ({ id: `s${i}`, name: `Session ${i}`, project: i % 2 ? "/odd" : "/even" }));

  it("offers 12 rows at rest and 40 while searching, matching name and project", () => {
    expect(compare_candidates(sessions, "")).toHaveLength(12);
    expect(compare_candidates(sessions, "session")).toHaveLength(40);
    expect(compare_candidates(sessions, "ODD").map((row) => row.id).slice(0, 2)).toEqual(["s1", "s3"]);
  });

  it("appends, removes, and holds at most four", () => {
    expect(toggle_compared(["a"], "b")).toEqual(["a", "b"]);
    expect(toggle_compared(["a", "b"], "a")).toEqual(["b"]);
    expect(toggle_compared(["a", "b", "c", "d"], "e")).toEqual(["a", "b", "c", "d"]);
  });
});
