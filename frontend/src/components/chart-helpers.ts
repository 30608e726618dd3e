// Pure helpers of the usage chart: axis labels, totals and notes.
import { EMPTY_USAGE, type UsageLike } from "../lib/constants";
import { cost_note, format_compact, format_money, format_number, format_timestamp } from "../lib/format";

export interface ChartPoint extends UsageLike {
  key: string;
  label: string;
  x?: number;
  [key: string]: unknown;
}

export function numeric_axis(points: ChartPoint[]): boolean {
  return points.length > 0 && points.every((point) => typeof point.x === "number" && Number.isFinite(point.x));
}

function utc_day(ms: number): string {
  const date = new Date(ms);
  return Number.isNaN(date.getTime()) ? "" : date.toISOString().slice(0, 10);
}

export function axis_label(points: ChartPoint[], value: number): string {
  const match = points.find((point) => point.x === value);
  if (match) return match.label;
  const first = points[0]?.key ?? "";
  if (first.endsWith("m")) return `${Math.round(value / 60000)} min`;
  if (first.length === 10) return utc_day(value);
  return format_timestamp(new Date(value).toISOString());
}

export function chart_totals(points: ChartPoint[]): UsageLike {
  const totals: Required<Pick<UsageLike, "total" | "unpriced_tokens" | "inferred_price_tokens">> & {
    unknown_fields: string[];
  } = { ...EMPTY_USAGE, inferred_price_tokens: 0, unknown_fields: [] };
  for (const point of points) {
    totals.total += Number(point.total) || 0;
    totals.unpriced_tokens += Number(point.unpriced_tokens) || 0;
    totals.inferred_price_tokens += Number(point.inferred_price_tokens) || 0;
    for (const field of point.unknown_fields ?? []) {
      if (!totals.unknown_fields.includes(field)) totals.unknown_fields.push(field);
    }
  }
  return totals;
}

export function is_partial(usage: UsageLike): boolean {
  return (
    (Number(usage.unpriced_tokens) || 0) > 0 ||
    (usage.unknown_fields ?? []).some((field) => field !== "reasoning")
  );
}

export const KNOWN_PRICES = "Known prices for observed events";

export function estimate_note(usage: UsageLike): string {
  return `${is_partial(usage) ? "Partial estimate · " : ""}${cost_note(usage, KNOWN_PRICES)}`;
}

export function tooltip_value(name: string, value: unknown): string {
  if (name.toLowerCase().includes("cost")) return format_money(Number(value) || 0, 4);
  return `${format_number(Number(value) || 0)}${name.includes("/ minute") ? " tokens/min" : " tokens"}`;
}

export function vertical_tick(cost: boolean, value: number): string {
  return cost ? format_money(value, 1) : format_compact(value);
}

// The first and last key of a chosen interval, earlier first whichever order they were picked in.
export function interval_keys(points: ChartPoint[], first: string, last: string): [string, string] | null {
  if (points.length === 0) return null;
  let a = points.findIndex((point) => point.key === first);
  let b = points.findIndex((point) => point.key === last);
  if (a < 0) a = 0;
  if (b < 0) b = points.length - 1;
  return [points[Math.min(a, b)].key, points[Math.max(a, b)].key];
}
