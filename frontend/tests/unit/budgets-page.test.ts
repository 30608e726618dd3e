import { describe, expect, it } from "vitest";
import {
  budget_badge,
  budget_draft,
  budget_incomplete,
  budget_request,
  budget_values,
  incomplete_note,
  limit_details,
  scope_text,
} from "../../src/pages/budgets/budget-helpers";

const usd = { unit: "usd", amount: 300, threshold: 80, unpriced_tokens: 0, unknown_fields: [] as string[] };
const tokens = { unit: "tokens", amount: 10000, threshold: 80, used: 2000, percentage: 20, unpriced_tokens: 0 };

describe("incomplete budgets", () => {
  it.each([
    ["usd, complete", usd, false],
    ["usd with unpriced tokens", { ...usd, unpriced_tokens: 1 }, true],
    ["usd with unknown reasoning", { ...usd, unknown_fields: ["reasoning"] }, true],
    ["tokens with unknown reasoning", { ...tokens, unknown_fields: ["reasoning"] }, false],
    ["tokens with unknown cache writes", { ...tokens, unknown_fields: ["cache_write"] }, true],
    ["tokens with unpriced tokens", { ...tokens, unpriced_tokens: 50 }, false],
  ])("%s", (_case, budget, incomplete) => expect(budget_incomplete(budget)).toBe(incomplete));
});

describe("the budget card", () => {
  it.each([
    [{ ...usd, used: 252, percentage: 84 }, "Threshold reached", "amber"],
    [{ ...usd, used: 301, percentage: 100.33 }, "Over budget", "amber"],
    [{ ...usd, used: 30, percentage: 10, unpriced_tokens: 1200 }, "Partial data", "mint"],
    [{ ...tokens, unknown_fields: ["reasoning"] }, "On track", "mint"],
    [{ ...tokens, percentage: null }, "On track", "mint"],
  ])("badge of %j", (budget, text, tone) => expect(budget_badge(budget)).toEqual({ text, tone }));

  it("writes the values, with a lower bound when incomplete", () => {
    expect(budget_values({ ...usd, used: 252, percentage: 84 })).toEqual({ used: "$252.00", amount: "$300", percentage: "84%" });
    expect(budget_values({ ...tokens, unknown_fields: ["cache_write"], percentage: 19.6 })).toEqual({
      used: "≥ 2K",
      amount: "10K tokens",
      percentage: "≥ 20%",
    });
  });

  it("names the unpriced tokens only for a dollar budget", () => {
    expect(incomplete_note({ ...usd, unpriced_tokens: 1200 })).toBe(
      "1.2K tokens are unpriced. Usage is incomplete; the budget shows the known lower bound.",
    );
    expect(incomplete_note({ ...tokens, unknown_fields: ["cache_write"] })).toBe(
      "Usage is incomplete; the budget shows the known lower bound.",
    );
  });

  it.each([
    [{ period: "window", window_minutes: 90 }, "Rolling 90-minute window · All projects"],
    [{ period: "window", window_minutes: null, project: "" }, "Rolling 300-minute window · All projects"],
    [{ period: "5h", project: "/p/known" }, "Rolling 5-hour window · Known"],
    [{ period: "day", project: "/p/gone" }, "Daily budget · /p/gone"],
    [{ period: "month", project: null }, "Monthly budget · All projects"],
  ])("period and project of %j", (budget, text) =>
    expect(scope_text(budget, [{ path: "/p/known", name: "Known" }])).toBe(text));

  it("describes a limit without a window or reset", () => {
    expect(limit_details({ window_minutes: 300, resets_at: null, observed_at: null })).toEqual([
      ["Reported reset", "Unavailable"],
      ["Observed", "Not yet"],
      ["Window", "5h 0m"],
    ]);
    expect(limit_details({ window_minutes: null })[2]).toEqual(["Window", "Unspecified"]);
  });
});

describe("the budget dialog", () => {
  it("opens a new budget with the defaults and an existing one with its values", () => {
    expect(budget_draft(null)).toEqual({
      name: "",
      amount: "100",
      unit: "usd",
      period: "month",
      window: "300",
      threshold: "80",
      project: "",
    });
    expect(
      budget_draft({ id: "b", name: "Tokens", amount: 0, unit: "tokens", period: "window", window_minutes: 90, threshold: 50, project: "/p" }),
    ).toEqual({ name: "Tokens", amount: "100", unit: "tokens", period: "window", window: "90", threshold: "50", project: "/p" });
  });

  it("sends the window only for a custom window, the project only when chosen, the id only when editing", () => {
    const draft = { ...budget_draft(null), name: "Month" };
    expect(budget_request(draft, null)).toEqual({ name: "Month", amount: 100, unit: "usd", period: "month", threshold: 80 });
    expect(budget_request({ ...draft, period: "window", window: "90", project: "/p" }, "id-1")).toEqual({
      id: "id-1",
      name: "Month",
      amount: 100,
      unit: "usd",
      period: "window",
      window_minutes: 90,
      threshold: 80,
      project: "/p",
    });
  });
});
