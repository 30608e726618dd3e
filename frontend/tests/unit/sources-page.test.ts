import { describe, expect, it } from "vitest";
import {
  backup_of,
  connected_roots,
  diagnostic_place,
  discovery_line,
  exclusions_note,
  monitoring_badge,
  path_placeholder,
  source_draft,
  source_request,
  status_badge,
  submit_text,
  toggle_request,
} from "../../src/pages/sources/source-helpers";

const row = {
  id: "src-1",
  provider: "codex",
  label: "Work",
  path: "/home/me/.codex/sessions",
  enabled: true,
  status: "healthy",
  files: 1200,
  recognized: 54321,
  ignored: 3,
  warnings: 0,
  last_read: "2026-12-18T06:00:00.000Z",
  last_activity: null,
  message: null,
  diagnostics: [],
  exclusions: ["**/tmp/**", "**/node_modules/**"],
};

describe("the source summary", () => {
  it("counts enabled roots that are neither unavailable nor missing, and adds up every source's counts", () => {
    const sources = [
      { ...row, status: "healthy" },
      { ...row, status: "missing", files: 0, recognized: 0 },
      { ...row, status: "partial", enabled: false, files: 5, recognized: 7 },
      { ...row, status: "unavailable", files: null, recognized: "many" as unknown as number },
      { ...row, status: "pending", enabled: null },
      { ...row, status: "indexing" },
    ];
    expect(connected_roots(sources)).toBe(2);
    expect(discovery_line(sources)).toBe("3,605 files discovered · 162,970 recognized records");
    expect(connected_roots([])).toBe(0);
    expect(discovery_line([])).toBe("0 files discovered · 0 recognized records");
  });

  it.each([
    [true, true, "Monitoring paused", "amber"],
    [true, false, "Monitoring paused", "amber"],
    [false, true, "Reconciling…", "mint"],
    [false, false, "Monitoring locally", "mint"],
  ])("paused %s, busy %s: %s", (paused, busy, text, tone) =>
    expect(monitoring_badge(paused, busy)).toEqual({ text, tone }));
});

describe("a source card", () => {
  it.each([
    [{ status: "healthy" }, "healthy", "mint"],
    [{ status: "ready" }, "ready", "mint"],
    [{ status: "error" }, "error", "amber"],
    [{ status: "missing" }, "missing", "amber"],
    [{ status: "indexing" }, "indexing", "neutral"],
    [{ status: "partial" }, "partial", "neutral"],
    [{ status: null }, "", "neutral"],
    [{ status: "healthy", enabled: false }, "Disabled", "neutral"],
    [{ status: "missing", enabled: null }, "Disabled", "neutral"],
  ])("status badge of %j", (change, text, tone) => expect(status_badge({ ...row, ...change })).toEqual({ text, tone }));

  it("switches a source by sending its whole row with only enabled turned over", () => {
    const extra = { ...row, recovery_backup: "/data/backup.sqlite", selection_id: 4 };
    expect(toggle_request(extra)).toEqual({ ...extra, enabled: false });
    expect(toggle_request({ ...row, enabled: false })).toEqual({ ...row, enabled: true });
    expect(toggle_request({ ...row, enabled: null })).toEqual({ ...row, enabled: true });
  });

  it.each([
    [{ path: "/logs/a.jsonl", line: 0 }, "/logs/a.jsonl"],
    [{ path: "/logs/a.jsonl", line: 12 }, "/logs/a.jsonl:12"],
    [{ path: "/logs/a.jsonl" }, "/logs/a.jsonl"],
    [{ path: null, line: 3 }, ":3"],
  ])("diagnostic place of %j", (entry, text) => expect(diagnostic_place(entry)).toBe(text));

  it("names the exclusions only when there are some", () => {
    expect(exclusions_note(row)).toBe("Excluded: **/tmp/**, **/node_modules/**");
    expect(exclusions_note({ ...row, exclusions: [] })).toBeNull();
    expect(exclusions_note({ ...row, exclusions: null })).toBeNull();
  });

  it("reads the backup path of a rebuild's answer", () => {
    expect(backup_of({ ok: true, backup: "/data/backups/before-rebuild.sqlite" })).toBe("/data/backups/before-rebuild.sqlite");
    expect(backup_of({ ok: true, backup: null })).toBe("");
    expect(backup_of(null)).toBe("");
  });
});

describe("the source dialog", () => {
  it("fills a new source with the defaults and an existing one with its values", () => {
    expect(source_draft(null)).toEqual({ provider: "claude", label: "Personal", path: "", exclusions: "", enabled: true });
    expect(source_draft({ ...row, enabled: false })).toEqual({
      provider: "codex",
      label: "Work",
      path: "/home/me/.codex/sessions",
      exclusions: "**/tmp/**\n**/node_modules/**",
      enabled: false,
    });
    expect(source_draft({ id: "bare", exclusions: null, label: null }).exclusions).toBe("");
  });

  it("trims the label, the path and each exclusion line, drops blank lines, and sends the id only when configuring", () => {
    const draft = {
      provider: "claude",
      label: "  Personal ",
      path: " /home/me/.claude/projects\t",
      exclusions: "  **/tmp/**  \n   \n**/node_modules/**\r\n",
      enabled: true,
    };
    expect(source_request(draft, null)).toEqual({
      provider: "claude",
      label: "Personal",
      path: "/home/me/.claude/projects",
      enabled: true,
      exclusions: ["**/tmp/**", "**/node_modules/**"],
    });
    expect(source_request({ ...draft, exclusions: "" }, "src-1")).toEqual({
      id: "src-1",
      provider: "claude",
      label: "Personal",
      path: "/home/me/.claude/projects",
      enabled: true,
      exclusions: [],
    });
  });

  it("names the path and the submit button after the provider and the state", () => {
    expect(path_placeholder("claude")).toBe("/Users/you/.claude/projects");
    expect(path_placeholder("codex")).toBe("/Users/you/.codex/sessions");
    expect([submit_text(true, true), submit_text(false, true), submit_text(false, false)]).toEqual([
      "Connecting…",
      "Save source",
      "Connect source",
    ]);
  });
});
