// Pure rules of the Compare page.
import type { UsageLike } from "../../lib/constants";
import { signed_percent } from "../../lib/change";
import { format_compact } from "../../lib/format";
import type { SessionRow } from "../../state/snapshot";
import { num } from "../../state/report-rows";

export const MAX_COMPARED = 4;

export interface TimelinePoint {
  key?: string | null;
  x?: number | null;
  label?: string | null;
  total?: number | null;
  [key: string]: unknown;
}

export interface CompareItem {
  id?: string | null;
  label?: string | null;
  usage?: UsageLike | null;
  models?: string[] | null;
  elapsed_seconds?: number | null;
  active_seconds?: number | null;
  timeline?: TimelinePoint[] | null;
  [key: string]: unknown;
}

export type Alignment = "elapsed" | "wall";

// The change of a value against the baseline's.
export function delta_text(value: number, base: number): string {
  if (base !== 0) return signed_percent(value, base);
  return value !== 0 ? "No baseline" : "0%";
}

// "(+500 tokens)" after the change of a card's total against the baseline's.
export function token_difference(value: number, base: number): string {
  const difference = value - base;
  return `(${difference >= 0 ? "+" : ""}${format_compact(difference)} tokens)`;
}

export interface TimelineEntry {
  x: number;
  label: string;
  [series: string]: number | string;
}

// The points of all items merged by key, one entry per key with each item's total under
// "series{i}" (0 where the item has no point), ordered by x.
export function merge_timeline(items: CompareItem[], alignment: Alignment): TimelineEntry[] {
  const entries = new Map<string, TimelineEntry>();
  items.forEach((item, index) => {
    for (const point of Array.isArray(item.timeline) ? item.timeline : []) {
      const key = typeof point?.key === "string" ? point.key : "";
      let entry = entries.get(key);
      if (!entry) {
        const label =
          alignment === "elapsed" ? `${Number.parseInt(key, 10) || 0} min` : typeof point.label === "string" ? point.label : "";
        entry = { x: num(point.x), label };
        for (let i = 0; i < items.length; i += 1) entry[`series${i}`] = 0;
        entries.set(key, entry);
      }
      entry[`series${index}`] = num(point.total);
    }
  });
  return [...entries.values()].sort((a, b) => a.x - b.x);
}

// The picker's candidates: rows whose name and project hold the search (any case), in the
// snapshot's order, 40 while searching and 12 otherwise.
export function compare_candidates(sessions: SessionRow[], search: string): SessionRow[] {
  const needle = search.toLowerCase();
  return sessions
    .filter((row) => `${row.name ?? ""} ${row.project ?? ""}`.toLowerCase().includes(needle))
    .slice(0, search !== "" ? 40 : 12);
}

export function toggle_compared(list: string[], id: string): string[] {
  if (list.includes(id)) return list.filter((entry) => entry !== id);
  return list.length >= MAX_COMPARED ? list : [...list, id];
}

// Whether both usages are priced in part, so their cost difference means something.
export function cost_comparable(item: UsageLike | null | undefined, base: UsageLike | null | undefined): boolean {
  return num(item?.unpriced_tokens) < num(item?.total) && num(base?.unpriced_tokens) < num(base?.total);
}
