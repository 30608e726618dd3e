import { describe, expect, it } from "vitest";
import {
  busiest_projects,
  cache_share,
  complete_prior_note,
  day_of,
  derived_period,
  prior_period_note,
  share,
} from "../../src/pages/analytics/analytics-helpers";
import { merge_filter } from "../../src/lib/filters";
import { set_reporting_zone } from "../../src/lib/format";

const usage = (total: number, unknown_fields: string[] = []) => ({ total, unknown_fields });
const COMPARISON = "Previous equal elapsed duration";

describe("the prior-period note", () => {
  it.each([
    ["a rise", usage(1500), usage(1000), `+50.0% · ${COMPARISON}`],
    ["a fall", usage(500), usage(1000), `-50.0% · ${COMPARISON}`],
    ["no change", usage(1000), usage(1000), `+0.0% · ${COMPARISON}`],
    ["an unknown reasoning count", usage(1500, ["reasoning"]), usage(1000, ["reasoning"]), `+50.0% · ${COMPARISON}`],
    ["no prior period", usage(1500), null, "No comparable prior period"],
    ["a prior period of zero", usage(1500), usage(0), "Prior period has zero observed tokens"],
    ["unknown input now", usage(1500, ["input"]), usage(1000), "Comparison unavailable: incomplete token categories"],
    ["unknown cache writes before", usage(1500), usage(1000, ["cache_write"]), "Comparison unavailable: incomplete token categories"],
  ])("%s", (_case, totals, previous, note) => {
    expect(prior_period_note(totals, previous, COMPARISON)).toBe(note);
  });

  it("names the complete prior calendar period with its bounds", () => {
    set_reporting_zone("UTC");
    expect(complete_prior_note({ total: 12345 }, "2026-02-01T00:00:00Z", "2026-03-01T00:00:00Z")).toBe(
      "Complete prior calendar period: 12,345 observed tokens · Feb 1, 2026, 12:00:00 AM UTC → " +
        "Mar 1, 2026, 12:00:00 AM UTC (end exclusive). Percentage comparisons use matching progress to date.",
    );
    expect(complete_prior_note(null, "2026-02-01T00:00:00Z", null)).toBeNull();
  });
});

describe("the cache share", () => {
  it.each([
    [{ input: 700, cache_read: 500, cache_write: 0 }, "41.7%"],
    [{ input: 0, cache_read: 0, cache_write: 0 }, "—"],
    [{ input: 700, cache_read: 500, cache_write: 0, unknown_fields: ["cache_write"] }, "—"],
    [{ input: 700, cache_read: 500, cache_write: 0, unknown_fields: ["reasoning"] }, "41.7%"],
  ])("of %j is %s", (totals, text) => expect(cache_share(totals)).toBe(text));
});

describe("the period bar and the day drill-down", () => {
  it.each([
    [{ period: "week", from: "2026-03-01" }, "week"],
    [{ from: "2026-03-01" }, "custom"],
    [{ to: "2026-03-01" }, "custom"],
    [{}, "all"],
  ])("derives the period of %j", (filter, period) => expect(derived_period(filter)).toBe(period));

  it("emptying both dates brings back All time", () => {
    let filter = merge_filter({ provider: "claude" }, { period: "custom", from: undefined, to: undefined });
    expect(derived_period(filter)).toBe("custom");
    filter = merge_filter(filter, { period: undefined, from: "2026-03-02" });
    expect(filter).toEqual({ provider: "claude", from: "2026-03-02", offset: 0 });
    filter = merge_filter(filter, { period: undefined, from: "" });
    expect(derived_period(filter)).toBe("all");
  });

  it("a day of the trend becomes the filter's both bounds", () => {
    expect(merge_filter({ period: "30", model: "m" }, day_of("2026-03-04"))).toEqual({
      model: "m",
      from: "2026-03-04",
      to: "2026-03-04",
      offset: 0,
    });
  });
});

describe("the rankings", () => {
  it("ranks six projects by total, keeping the snapshot's order for ties, with palette colours for the colourless", () => {
    const projects = [
      { path: "/a", usage: { total: 5 }, color: "#111111" },
      { path: "/b", usage: { total: 50 }, color: "" },
      { path: "/c", usage: { total: 5 }, color: null },
      { path: "/d", usage: { total: 7 } },
      { path: "/e", usage: { total: 1 } },
      { path: "/f", usage: { total: 90 } },
      { path: "/g", usage: { total: 0 } },
    ];
    const ranked = busiest_projects(projects);
    expect(ranked.map(({ project, rank }) => `${rank} ${project.path}`)).toEqual([
      "01 /f",
      "02 /b",
      "03 /d",
      "04 /a",
      "05 /c",
      "06 /e",
    ]);
    expect(ranked.map(({ colour }) => colour)).toEqual(["#dfab70", "#8fc6b4", "#a7a4db", "#111111", "#c99b94", "#dfab70"]);
  });

  it("takes shares against the whole, and 0% of nothing", () => {
    expect(share(250, 1000)).toEqual({ percent: 25, width: 25 });
    expect(share(0, 0)).toEqual({ percent: 0, width: 0 });
    expect(share(5, 0)).toEqual({ percent: 0, width: 500 });
  });
});
