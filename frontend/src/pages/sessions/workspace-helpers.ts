// Pure helpers of the session workspace (the "Live" and "Sessions" pages).
import type { FilterValue } from "../../lib/filters";
import { model_label } from "../../lib/format";
import { list, text, type SessionRow, type Snapshot } from "../../state/snapshot";

export type WorkspaceFace = "Live" | "Sessions";

export const DEFAULT_PAGE_SIZE = 500;
export const ROW_KEYS = ["model", "tokens", "cost", "activity"] as const;
export const PAGE_STEP = 8;

// A pill shows its key with the first "_" as a blank; a long value only its last path part.
export function workspace_pill_text(key: string, value: FilterValue): string {
  const shown = String(value);
  const short = shown.length > 28 ? shown.slice(shown.lastIndexOf("/") + 1) : shown;
  return `${key.replace("_", " ")}: ${short}`;
}

export function page_size(limit: unknown): number {
  return typeof limit === "number" && Number.isSafeInteger(limit) && limit > 0 ? limit : DEFAULT_PAGE_SIZE;
}

export function page_offset(offset: unknown): number {
  return typeof offset === "number" && Number.isSafeInteger(offset) && offset > 0 ? offset : 0;
}

export interface Paging {
  shown: boolean;
  status: string;
  previous: number | null;
  next: number | null;
  next_is_last: boolean;
}

// The paging line under the list: shown when there is more than one page, or while the view is
// past its first page (a shrinking result must still let the user page back).
export function paging(total: number, offset: number, size: number): Paging {
  const shown = total > size || offset > 0;
  const last = Math.min(total, offset + size);
  const next = offset + size < total ? offset + size : null;
  return {
    shown,
    status: `Sessions ${Math.min(offset + 1, total)}–${last} of ${total}`,
    previous: offset > 0 ? Math.max(0, offset - size) : null,
    next,
    next_is_last: next !== null && next + size >= total,
  };
}

export function profile_choices(snapshot: Snapshot | null): [string, string][] {
  const labels = new Set<string>();
  for (const source of list(snapshot?.sources)) {
    const label = text(source?.label);
    if (label !== "") labels.add(label);
  }
  return [...labels].map((label) => [label, label]);
}

export function model_choices(rows: readonly SessionRow[]): [string, string][] {
  const models = new Set<string>();
  for (const row of rows) for (const model of row_models(row)) models.add(model);
  return [...models].map((model) => [model, model_label(model)]);
}

export function project_choices(snapshot: Snapshot | null): [string, string][] {
  const projects = Array.isArray(snapshot?.projects) ? (snapshot.projects as unknown[]) : [];
  const choices: [string, string][] = [];
  for (const project of projects) {
    const entry = (project ?? {}) as { path?: unknown; name?: unknown };
    const path = text(entry.path);
    if (path !== "") choices.push([path, text(entry.name) || path]);
  }
  return choices;
}

export function row_models(row: SessionRow): string[] {
  return Array.isArray(row.models) ? row.models.filter((model): model is string => typeof model === "string") : [];
}

export function row_name(row: SessionRow): string {
  return text(row.name) || row.id.slice(0, 24);
}

export function numeric(value: unknown): number {
  return typeof value === "number" && Number.isFinite(value) ? value : 0;
}

// The value a number field sends: absent when emptied or unreadable.
export function number_field(value: string): number | undefined {
  if (value.trim() === "") return undefined;
  const number = Number(value);
  return Number.isFinite(number) ? number : undefined;
}

export function clamp_row(index: number, count: number): number {
  return Math.max(0, Math.min(count - 1, index));
}

// The row a navigation key moves to, or null for keys the list leaves alone.
export function key_target(key: string, index: number, count: number): number | null {
  switch (key) {
    case "ArrowDown":
      return clamp_row(index + 1, count);
    case "ArrowUp":
      return clamp_row(index - 1, count);
    case "Home":
      return 0;
    case "End":
      return count - 1;
    case "PageDown":
      return clamp_row(index + PAGE_STEP, count);
    case "PageUp":
      return clamp_row(index - PAGE_STEP, count);
    default:
      return null;
  }
}

export const INSPECTOR_MIN = 330;
export const INSPECTOR_MAX = 640;

export function clamp_width(width: number): number {
  return Math.max(INSPECTOR_MIN, Math.min(INSPECTOR_MAX, Math.round(width)));
}

// Keeps the row objects of an earlier page whose content did not change, so rows that show the
// same data keep their identity across snapshots and are not drawn again.
export class RowCache {
  private kept = new Map<string, { text: string; row: SessionRow }>();

  rows(fresh: readonly SessionRow[]): SessionRow[] {
    const next = new Map<string, { text: string; row: SessionRow }>();
    const result = fresh.map((row) => {
      const text = JSON.stringify(row);
      const earlier = this.kept.get(row.id);
      const entry = earlier && earlier.text === text ? earlier : { text, row };
      next.set(row.id, entry);
      return entry.row;
    });
    this.kept = next;
    return result;
  }
}
