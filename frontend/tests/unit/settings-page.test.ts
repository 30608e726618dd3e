/// <reference types="node" />
import { readFileSync } from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { describe, expect, it } from "vitest";
import { PRICE_CATALOG } from "../../src/lib/constants";
import { set_reporting_zone } from "../../src/lib/format";
import {
  activity_settings,
  current_tab,
  origin_label,
  override_form,
  override_request,
  price_origin_line,
  rate_label,
  refresh_failure,
  refresh_note,
  stored_texts,
  subscription_note,
  subscription_value,
} from "../../src/pages/settings/settings-helpers";

set_reporting_zone("UTC");

describe("the catalog constant", () => {
  it("names the catalog and its version prefix as the engine does", () => {
    const header = readFileSync(path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../../../core/pricing/pricing_catalog.hpp"), "utf8");
    const value = (name: string) => header.match(new RegExp(`${name} = "([^"]*)"`))?.[1];
    expect(PRICE_CATALOG).toEqual({ name: value("kCatalogName"), prefix: value("kCatalogPrefix") });
  });
});

describe("price origin labels", () => {
  it.each([
    ["an override, also inferred", { override: true, inferred: true, version: "models-dev-0123" }, "Local override"],
    ["an inferred row", { override: false, inferred: true, version: "builtin-2026" }, "Auto-review estimate · model inferred"],
    ["a catalog row", { override: false, inferred: false, version: `${PRICE_CATALOG.prefix}9f3c` }, "Fetched catalog"],
    ["the prefix elsewhere in the version", { version: `v1-${PRICE_CATALOG.prefix}9f3c` }, "Bundled snapshot"],
    ["a built-in row", { override: false, inferred: false, version: "builtin-2026-01" }, "Bundled snapshot"],
    ["a row with flags that are no booleans", { override: "true", inferred: 1, version: null }, "Bundled snapshot"],
  ])("%s", (_case, price, label) => expect(origin_label(price as never)).toBe(label));

  it("writes the origin, version and day under the model", () => {
    const price = { override: true, version: "override-1", retrieved_at: "2026-12-18T06:00:00.000Z" };
    expect(price_origin_line(price)).toBe("Local override · override-1 · Dec 18");
  });
});

describe("the override form", () => {
  it("shows a row's rates as texts, with 0 for a rate that is missing or no number", () => {
    expect(
      override_form({ model: "gpt-5", input: 1.25, output: 10, cache_read: 0.0005, cache_write: null }),
    ).toEqual({ model: "gpt-5", input: "1.25", output: "10", cache_read: "0.0005", cache_write: "0" });
    expect(override_form({})).toEqual({ model: "", input: "0", output: "0", cache_read: "0", cache_write: "0" });
  });

  it("sends the model trimmed and the rates as numbers", () => {
    const form = { model: "  my-model \n", input: "3", output: "15.5", cache_read: "0.0005", cache_write: "0" };
    expect(override_request(form)).toEqual({ model: "my-model", input: 3, output: 15.5, cache_read: 0.0005, cache_write: 0 });
  });

  it.each([
    ["input", "input · USD / 1M"],
    ["cache_read", "cache read · USD / 1M"],
    ["cache_write", "cache write · USD / 1M"],
  ] as const)("labels the rate %s", (key, label) => expect(rate_label(key)).toBe(label));
});

describe("the stored values as form texts", () => {
  it.each([
    ["empty", "", null],
    ["blank", "   ", null],
    ["zero", "0", 0],
    ["an amount", "12.50", 12.5],
  ])("a subscription text that is %s saves %j", (_case, text, value) => expect(subscription_value(text)).toBe(value));

  it("reads the four texts, a null subscription as empty and anything unusable as nothing", () => {
    expect(
      stored_texts({ timezone: "Asia/Tokyo", inactivity_minutes: 10, monthly_subscription: null, retention_days: 365 }),
    ).toEqual({ timezone: "Asia/Tokyo", inactivity: "10", subscription: "", retention: "365" });
    expect(stored_texts({ monthly_subscription: 20 }).subscription).toBe("20");
    expect(stored_texts({ timezone: 3, inactivity_minutes: "10", monthly_subscription: "x" } as never)).toEqual({
      timezone: null,
      inactivity: null,
      subscription: null,
      retention: null,
    });
    expect(stored_texts(null).timezone).toBeNull();
  });

  it("saves the zone as typed with the inactivity as a number", () => {
    expect(activity_settings(" Europe/Paris", "15")).toEqual({ timezone: " Europe/Paris", inactivity_minutes: 15 });
  });

  it("notes the subscription only while one is stored", () => {
    const totals = { cost: 41.5, total: 1000, unpriced_tokens: 0 };
    expect(subscription_note({ monthly_subscription: 20 }, totals)).toBe(
      "Subscription: $20.00 / month. Current filtered API-equivalent value: $41.50.",
    );
    expect(subscription_note({ monthly_subscription: 0 }, totals)).toMatch(/^Subscription: \$0\.00 \/ month/);
    expect(subscription_note({ monthly_subscription: null }, totals)).toBeNull();
  });
});

describe("the catalog refresh notes", () => {
  const done = { last_success: "2026-12-17T09:30:00Z", updated_models: 4, error: null };
  it.each([
    [done, false, "Last refreshed Dec 17 · 4 models changed."],
    [{ last_success: null, updated_models: 0 }, false, "Using saved prices. No successful refresh yet."],
    [undefined, true, "Using saved prices. No successful refresh yet. Live price refresh is unavailable in demo mode."],
    [done, true, "Last refreshed Dec 17 · 4 models changed. Live price refresh is unavailable in demo mode."],
  ])("%j in demo %s", (status, demo, note) => expect(refresh_note(status, demo)).toBe(note));

  it("shows a stored failure beside the last success", () => {
    expect(refresh_failure({ ...done, error: "Catalog download failed: timeout" })).toBe(
      "Refresh failed. Saved prices remain available. Catalog download failed: timeout",
    );
    expect(refresh_failure(done)).toBeNull();
  });
});

describe("the stored tab", () => {
  it.each([
    ["Pricing", "Pricing"],
    ["Data & exports", "Data & exports"],
    ["pricing", "General"],
    [7, "General"],
    [null, "General"],
  ])("%j shows %s", (stored, tab) => expect(current_tab(stored)).toBe(tab));
});
