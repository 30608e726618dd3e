// Pure helpers of the session inspector.
import type { UsageLike } from "../lib/constants";
import type { DetailRange } from "../state/load-coordinator";

export const TABS = ["Overview", "Timeline", "Events", "Models", "Context", "Relations"] as const;
export type Tab = (typeof TABS)[number];
export const EVENT_PAGE = 200;

export function known_tab(value: unknown): Tab {
  return TABS.includes(value as Tab) ? (value as Tab) : "Overview";
}

const num = (value: unknown): number => (typeof value === "number" && Number.isFinite(value) ? value : 0);

export function strip_provider(id: string): string {
  return id.replace(/^(claude|codex):/, "");
}

export function all_input(usage: UsageLike): number {
  return num(usage.input) + num(usage.cache_read) + num(usage.cache_write);
}

// Cache reads as a share of all input, or null when it cannot be told.
export function cache_ratio(usage: UsageLike): number | null {
  const unknown = usage.unknown_fields ?? [];
  if (["input", "cache_read", "cache_write"].some((field) => unknown.includes(field))) return null;
  const input = all_input(usage);
  return input > 0 ? (num(usage.cache_read) / input) * 100 : null;
}

// "a, , b ,c" → ["a", "b", "c"].
export function parse_tags(draft: string): string[] {
  return draft
    .split(",")
    .map((part) => part.trim())
    .filter((part) => part !== "");
}

// A timeline key such as "2026-10-04 13:05 +02:00" as an instant, or null.
export function key_instant(key: string): Date | null {
  const iso = key.replace(" ", "T").replace(/ ([+-]\d{2}:\d{2}|Z)$/, ":00$1");
  if (!/^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:00([+-]\d{2}:\d{2}|Z)$/.test(iso)) return null;
  const date = new Date(iso);
  return Number.isNaN(date.getTime()) ? null : date;
}

export function utc_text(date: Date): string {
  return date.toISOString().replace(/\.\d{3}Z$/, "Z");
}

// The detail range of a brushed interval: its first minute through the end of its last minute.
export function interval_range(first_key: string, last_key: string): DetailRange | null {
  const first = key_instant(first_key);
  const last = key_instant(last_key);
  if (!first || !last) return null;
  return { from: utc_text(first), to: utc_text(new Date(last.getTime() + 60_000)) };
}

// The detail range of the interval form; the fields hold device-local "YYYY-MM-DDTHH:MM" texts.
export function form_range(from: string, through: string): DetailRange {
  const range: DetailRange = {};
  const read = (value: string) => {
    if (value === "") return null;
    const date = new Date(value);
    return Number.isNaN(date.getTime()) ? null : utc_text(date);
  };
  const start = read(from);
  const end = read(through);
  if (start) range.from = start;
  if (end) range.to = end;
  return range;
}

export interface ContextShare {
  fill: number;
  text: string;
}

export function context_share(used: unknown, capacity: unknown): ContextShare | null {
  if (typeof used !== "number" || typeof capacity !== "number" || capacity <= 0) return null;
  const share = (used / capacity) * 100;
  return { fill: Math.min(100, share), text: share.toFixed(1) };
}

export function share_of(part: number, total: number): number {
  return (part / (total === 0 ? 1 : total)) * 100;
}

export function event_paging(offset: number, shown: number, matches: number): string {
  const first = matches === 0 ? 0 : offset + 1;
  return `${first}–${Math.min(offset + shown, matches)}`;
}

export interface SeriesPoint extends UsageLike {
  key: string;
  label: string;
  x?: number;
}

export function cumulative(points: readonly SeriesPoint[]): SeriesPoint[] {
  let total = 0;
  let cost = 0;
  return points.map((point) => {
    total += num(point.total);
    cost += num(point.cost);
    return { ...point, total, cost };
  });
}

// The most points a chart of the inspector draws; a narrow panel shows no more than that.
export const CHART_POINTS = 240;

export interface ChartSeries {
  points: SeriesPoint[];
  // The key of the last minute each drawn point stands for, by the drawn point's key.
  last_keys: Map<string, string>;
}

const USAGE_FIELDS = ["input", "output", "cache_read", "cache_write", "reasoning", "total", "cost", "unpriced_tokens", "inferred_price_tokens", "events"] as const;

// Groups a long timeline into at most `limit` points drawn in its place: each stands for a run of
// consecutive minutes with their average per point (running totals keep their last value).
export function chart_series(points: readonly SeriesPoint[], running: boolean, limit = CHART_POINTS): ChartSeries {
  const shown = running ? cumulative(points) : [...points];
  const last_keys = new Map<string, string>();
  if (shown.length <= limit) {
    for (const point of shown) last_keys.set(point.key, point.key);
    return { points: shown, last_keys };
  }
  const size = Math.ceil(shown.length / limit);
  const grouped: SeriesPoint[] = [];
  for (let start = 0; start < shown.length; start += size) {
    const group = shown.slice(start, start + size);
    const head = group[0];
    const tail = group[group.length - 1];
    const point: SeriesPoint = { ...head };
    for (const field of USAGE_FIELDS) {
      if (running && (field === "total" || field === "cost")) {
        point[field] = num(tail[field]);
      } else {
        point[field] = group.reduce((sum, entry) => sum + num(entry[field]), 0) / group.length;
      }
    }
    grouped.push(point);
    last_keys.set(head.key, tail.key);
  }
  return { points: grouped, last_keys };
}

// A cheap fingerprint of a timeline, so an identical reload keeps the series already drawn.
export function timeline_signature(points: readonly SeriesPoint[]): string {
  let total = 0;
  let cost = 0;
  for (const point of points) {
    total += num(point.total);
    cost += num(point.cost);
  }
  return `${points.length}:${points[0]?.key ?? ""}:${points[points.length - 1]?.key ?? ""}:${total}:${cost}`;
}
