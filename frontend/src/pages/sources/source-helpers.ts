// Pure rules of the Sources page and the source dialog.
import type { Tone } from "../../components/controls";
import { format_number } from "../../lib/format";
import { num, rows, texts } from "../../state/report-rows";
import type { SourceDiagnostic, SourceRow } from "../../state/snapshot";

export type Provider = "claude" | "codex";

export const PROVIDERS: readonly Provider[] = ["claude", "codex"];

const text = (value: unknown) => (typeof value === "string" ? value : "");

// Roots that are switched on and whose folder or file the engine can reach.
export function connected_roots(sources: SourceRow[]): number {
  return sources.filter(
    (source) => source.enabled === true && source.status !== "unavailable" && source.status !== "missing",
  ).length;
}

export function discovery_line(sources: SourceRow[]): string {
  let files = 0;
  let recognized = 0;
  for (const source of sources) {
    files += num(source.files);
    recognized += num(source.recognized);
  }
  return `${format_number(files)} files discovered · ${format_number(recognized)} recognized records`;
}

export function monitoring_badge(paused: boolean, busy: boolean): { text: string; tone: Tone } {
  if (paused) return { text: "Monitoring paused", tone: "amber" };
  return { text: busy ? "Reconciling…" : "Monitoring locally", tone: "mint" };
}

const MINT_STATUSES = ["healthy", "ready"];
const AMBER_STATUSES = ["error", "missing"];

export function status_badge(source: SourceRow): { text: string; tone: Tone } {
  if (source.enabled !== true) return { text: "Disabled", tone: "neutral" };
  const status = text(source.status);
  if (MINT_STATUSES.includes(status)) return { text: status, tone: "mint" };
  if (AMBER_STATUSES.includes(status)) return { text: status, tone: "amber" };
  return { text: status, tone: "neutral" };
}

// The switch sends the row back as the snapshot gave it, with only `enabled` turned over.
export function toggle_request(source: SourceRow): Record<string, unknown> {
  return { ...source, enabled: source.enabled !== true };
}

export function diagnostics_of(source: SourceRow): SourceDiagnostic[] {
  return rows<SourceDiagnostic>(source.diagnostics);
}

// A diagnostic's place: its file, and the line when there is one.
export function diagnostic_place(entry: SourceDiagnostic): string {
  const line = num(entry.line);
  return line > 0 ? `${text(entry.path)}:${line}` : text(entry.path);
}

export function exclusions_note(source: SourceRow): string | null {
  const patterns = texts(source.exclusions);
  return patterns.length > 0 ? `Excluded: ${patterns.join(", ")}` : null;
}

export interface SourceDraft {
  provider: string;
  label: string;
  path: string;
  exclusions: string;
  enabled: boolean;
}

// The dialog's fields for the source being configured, or for a new one.
export function source_draft(source: SourceRow | null): SourceDraft {
  if (source === null) return { provider: "claude", label: "Personal", path: "", exclusions: "", enabled: true };
  return {
    provider: text(source.provider),
    label: text(source.label),
    path: text(source.path),
    exclusions: texts(source.exclusions).join("\n"),
    enabled: source.enabled === true,
  };
}

export function parse_exclusions(value: string): string[] {
  return value
    .split("\n")
    .map((line) => line.trim())
    .filter((line) => line !== "");
}

// The arguments of `source_save` for a draft; `id` only for a source being configured.
export function source_request(draft: SourceDraft, id: string | null): Record<string, unknown> {
  const args: Record<string, unknown> = {
    provider: draft.provider,
    label: draft.label.trim(),
    path: draft.path.trim(),
    enabled: draft.enabled,
    exclusions: parse_exclusions(draft.exclusions),
  };
  if (id !== null) args.id = id;
  return args;
}

export function path_placeholder(provider: string): string {
  return provider === "claude" ? "/Users/you/.claude/projects" : "/Users/you/.codex/sessions";
}

export function submit_text(saving: boolean, existing: boolean): string {
  if (saving) return "Connecting…";
  return existing ? "Save source" : "Connect source";
}

// The path of the index copy a rebuild made, when its answer names one.
export function backup_of(result: unknown): string {
  if (typeof result !== "object" || result === null) return "";
  return text((result as { backup?: unknown }).backup);
}
