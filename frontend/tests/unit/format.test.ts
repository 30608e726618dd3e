import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import {
  cost_note,
  format_compact,
  format_cost,
  format_day,
  format_duration,
  format_money,
  format_number,
  format_relative,
  format_time,
  format_timestamp,
  format_token_field,
  model_label,
  provider_label,
  set_reporting_zone,
} from "../../src/lib/format";

describe("number forms", () => {
  it.each([
    [format_number(1234567), "1,234,567"],
    [format_number(undefined), "0"],
    [format_number(Number.NaN), "0"],
    [format_compact(1234), "1.2K"],
    [format_compact(3400000), "3.4M"],
    [format_compact(999), "999"],
    [format_compact(null), "0"],
    [format_money(1234.5), "$1,234.50"],
    [format_money(0.12345, 4), "$0.1235"],
    [format_money(-1.5), "$-1.50"],
    [format_money(-0.001), "$0.00"],
    [format_money(2.25, 1), "$2.3"],
  ])("%s", (actual, expected) => expect(actual).toBe(expected));
});

describe("costs", () => {
  it.each([
    [{ total: 0, unpriced_tokens: 0, cost: 0 }, "$0.00"],
    [{ total: 500, unpriced_tokens: 500, cost: 0 }, "Unpriced"],
    [{ total: 800, unpriced_tokens: 500, cost: 1.5 }, "$1.50*"],
    [{ total: 800, inferred_price_tokens: 10, cost: 1.5 }, "≈$1.50"],
    [{ total: 800, unpriced_tokens: 5, inferred_price_tokens: 10, cost: 1.5 }, "≈$1.50*"],
    [null, "$0.00"],
  ])("format_cost(%j) is %s", (usage, expected) => expect(format_cost(usage)).toBe(expected));

  it.each([
    [{ unpriced_tokens: 1500 }, "1.5K tokens unpriced"],
    [{ unpriced_tokens: 1500, inferred_price_tokens: 3 }, "1.5K tokens unpriced · auto-review estimates"],
    [{ inferred_price_tokens: 3 }, "Includes auto-review estimates · model inferred"],
    [{}, "fallback"],
  ])("cost_note(%j)", (usage, expected) => expect(cost_note(usage, "fallback")).toBe(expected));

  it.each([
    [{ cache_write: 0, unknown_fields: ["cache_write"] }, "cache_write", "Unavailable"],
    [{ cache_write: 1200, unknown_fields: ["cache_write"] }, "cache_write", "≥ 1,200"],
    [{ cache_write: 1200, unknown_fields: [] }, "cache_write", "1,200"],
    [{ input: 7 }, "input", "7"],
  ] as const)("format_token_field(%j, %s)", (usage, category, expected) =>
    expect(format_token_field(usage, category)).toBe(expected),
  );
});

describe("times in the reporting zone", () => {
  beforeEach(() => set_reporting_zone("America/Chicago"));
  afterEach(() => set_reporting_zone("UTC"));

  it.each([
    ["2026-01-05T20:05:00Z", undefined, "02:05 PM"],
    ["2026-01-05T20:05:00Z", { hour: "numeric" }, "2 PM"],
    ["", undefined, "Unavailable"],
    [null, undefined, "Unavailable"],
    ["not a time", undefined, "Unavailable"],
  ] as const)("format_time(%s, %j) is %s", (time, options, expected) =>
    expect(format_time(time, options)).toBe(expected),
  );

  it.each([
    [format_timestamp, "2026-01-05T20:05:09Z", "Jan 5, 2026, 02:05:09 PM CST"],
    [format_day, "2026-01-05T20:05:00Z", "Jan 5"],
    [format_day, "2026-01-06T03:00:00Z", "Jan 5"],
  ])("%o(%s) is %s", (format, time, expected) => expect(format(time)).toBe(expected));

  it("follows a new zone", () => {
    set_reporting_zone("Asia/Tokyo");
    expect(format_day("2026-01-05T20:05:00Z")).toBe("Jan 6");
  });
});

describe("durations and ages", () => {
  it.each([
    [59, "0m"],
    [60, "1m"],
    [3599, "59m"],
    [3600, "1h 0m"],
    [3720, "1h 2m"],
    [undefined, "0m"],
  ])("format_duration(%s) is %s", (seconds, expected) => expect(format_duration(seconds)).toBe(expected));

  const now = Date.parse("2026-01-10T12:00:00Z");
  beforeEach(() => set_reporting_zone("UTC"));
  it.each([
    [null, "Not yet"],
    ["", "Not yet"],
    ["nonsense", "Unavailable"],
    ["2026-01-10T12:00:30Z", "Just now"],
    ["2026-01-10T11:59:01Z", "Just now"],
    ["2026-01-10T11:59:00Z", "1m ago"],
    ["2026-01-10T11:00:01Z", "59m ago"],
    ["2026-01-10T11:00:00Z", "1h ago"],
    ["2026-01-09T12:00:01Z", "23h ago"],
    ["2026-01-08T12:00:00Z", "Jan 8"],
  ])("format_relative(%s) is %s", (time, expected) => expect(format_relative(time, now)).toBe(expected));
});

describe("names", () => {
  it.each([
    ["claude-sonnet-4-6", "sonnet 4 6"],
    ["claude-haiku-4-5-20251001", "haiku 4 5"],
    ["gpt-5.3-codex", "GPT 5.3 codex"],
    ["gpt-4o-mini", "GPT 4o mini"],
    ["my-local-model", "my local model"],
    ["claude-opus-4-19991231", "opus 4 19991231"],
  ])("model_label(%s) is %s", (model, expected) => expect(model_label(model)).toBe(expected));

  it.each([
    ["claude", "Claude Code"],
    ["codex", "Codex"],
    ["gemini", "gemini"],
  ])("provider_label(%s) is %s", (provider, expected) => expect(provider_label(provider)).toBe(expected));
});

describe("narrow no-break space before PM", () => {
  it("is shown as a plain blank", () => {
    set_reporting_zone("UTC");
    const text = format_time("2026-01-05T13:05:00Z");
    expect(text).toBe("01:05 PM");
    expect(text).not.toMatch(/[\u202f\u00a0]/);
    vi.restoreAllMocks();
  });
});
