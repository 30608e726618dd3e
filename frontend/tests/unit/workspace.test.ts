import { describe, expect, it } from "vitest";
import { active_filters, merge_filter, request_filter } from "../../src/lib/filters";
import {
  clamp_width,
  key_target,
  model_choices,
  paging,
  RowCache,
  workspace_pill_text,
} from "../../src/pages/sessions/workspace-helpers";

describe("filters of the session workspace", () => {
  it.each([
    ["a 20-character value shows whole", "project", "/home/dev/projects/a", "project: /home/dev/projects/a"],
    ["a long path shows its last part", "project", "/home/dev/work/clients/northwind/app", "project: app"],
    ["only the first underscore turns into a blank", "min_tokens", 5, "min tokens: 5"],
    ["a flag shows its value", "pinned", true, "pinned: true"],
  ])("%s", (_, key, value, text) => expect(workspace_pill_text(key, value)).toBe(text));

  it("counts only set keys other than sort, offset and limit", () => {
    const filter = { provider: "codex", sort: "tokens", offset: 500, pinned: false, search: "", limit: 10 };
    expect(active_filters(filter)).toEqual([["provider", "codex"]]);
  });

  it("removes an unchecked Pinned only instead of storing false", () => {
    const next = merge_filter({ pinned: true, provider: "claude", offset: 500 }, { pinned: false });
    expect(next).toEqual({ provider: "claude", offset: 0 });
  });

  it("picking a date removes the period; clearing it does not bring the period back", () => {
    const picked = merge_filter({ period: "7" }, { from: "2026-03-01", period: undefined });
    expect(picked).toEqual({ from: "2026-03-01", offset: 0 });
    expect(merge_filter(picked, { from: undefined, period: undefined })).toEqual({ offset: 0 });
  });

  it.each([
    ["min_tokens", "12", 12],
    ["min_tokens", "1.5", undefined],
    ["max_tokens", "-3", undefined],
    ["max_tokens", "", undefined],
    ["min_cost", "0.25", 0.25],
    ["max_cost", "1e400", undefined],
    ["max_cost", "abc", undefined],
    ["min_cost", undefined, undefined],
  ])("bound %s typed as %j is stored as %j", (key, typed, stored) => {
    const next = merge_filter({ [key]: 7 }, { [key]: typed });
    expect(next[key]).toBe(stored);
    expect(key in next).toBe(stored !== undefined);
  });

  it("never sends a bound that does not read", () => {
    expect(request_filter({ min_cost: Number.NaN, max_cost: 2, min_tokens: 1.5, max_tokens: 9 })).toEqual({
      max_cost: 2,
      max_tokens: 9,
    });
  });
});

describe("paging", () => {
  it.each([
    [1234, 0, "Sessions 1–500 of 1234", false, true],
    [1234, 500, "Sessions 501–1000 of 1234", true, true],
    [1234, 1000, "Sessions 1001–1234 of 1234", true, false],
  ])("%i rows at offset %i read %s", (total, offset, status, previous, next) => {
    const line = paging(total, offset, 500);
    expect(line.shown).toBe(true);
    expect(line.status).toBe(status);
    expect(line.previous !== null).toBe(previous);
    expect(line.next !== null).toBe(next);
  });

  it("hides with one page and stays while the offset is past the first page", () => {
    expect(paging(500, 0, 500).shown).toBe(false);
    const shrunk = paging(12, 500, 500);
    expect(shrunk.shown).toBe(true);
    expect(shrunk.previous).toBe(0);
    expect(shrunk.next).toBeNull();
  });

  it("moves the focus to Previous only when the next page is the last", () => {
    expect(paging(1234, 0, 500).next_is_last).toBe(false);
    expect(paging(1234, 500, 500).next_is_last).toBe(true);
  });
});

describe("list navigation and layout", () => {
  it.each([
    ["PageDown", 7, 10, 9],
    ["PageUp", 3, 10, 0],
    ["Home", 6, 10, 0],
    ["End", 2, 10, 9],
    ["ArrowDown", 9, 10, 9],
    ["ArrowUp", 0, 10, 0],
    ["Tab", 3, 10, null],
  ])("%s from row %i of %i goes to %j", (key, from, count, to) => expect(key_target(key, from, count)).toBe(to));

  it.each([
    [380 + 500, 640],
    [100, 330],
    [401.6, 402],
  ])("width %d is kept as %d", (width, kept) => expect(clamp_width(width)).toBe(kept));

  it("lists each model once with its display name", () => {
    const rows = [
      { id: "a", models: ["claude-opus-4-6", "gpt-5"] },
      { id: "b", models: ["gpt-5", 3] },
      { id: "c" },
    ];
    expect(model_choices(rows as never)).toEqual([
      ["claude-opus-4-6", "opus 4 6"],
      ["gpt-5", "GPT 5"],
    ]);
  });

  it("keeps the objects of rows whose content did not change", () => {
    const cache = new RowCache();
    const first = cache.rows([
      { id: "a", name: "one" },
      { id: "b", name: "two" },
    ]);
    const second = cache.rows([
      { id: "b", name: "two" },
      { id: "a", name: "changed" },
    ]);
    expect(second[0]).toBe(first[1]);
    expect(second[1]).not.toBe(first[0]);
    expect(second[1].name).toBe("changed");
  });
});
