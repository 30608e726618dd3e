// Pure rules of the Analytics page.
import { palette_colour, type UsageLike } from "../../lib/constants";
import { signed_percent } from "../../lib/change";
import type { Filter } from "../../lib/filters";
import { format_number, format_timestamp } from "../../lib/format";
import { num, texts, type ProjectRow } from "../../state/report-rows";

export const PERIODS: readonly [string, string][] = [
  ["all", "All time"],
  ["today", "Today"],
  ["week", "This Week"],
  ["month", "This Month"],
  ["7", "7 days"],
  ["30", "30 days"],
  ["90", "90 days"],
  ["custom", "Custom"],
];

const set = (value: unknown) => value !== undefined && value !== null && value !== "";

export function derived_period(filter: Filter): string {
  if (set(filter.period)) return String(filter.period);
  return set(filter.from) || set(filter.to) ? "custom" : "all";
}

// Two usages compare when neither lacks a token category other than reasoning.
function complete(usage: UsageLike | null | undefined): boolean {
  return texts(usage?.unknown_fields).every((field) => field === "reasoning");
}

export function prior_period_note(
  totals: UsageLike | null | undefined,
  previous: UsageLike | null | undefined,
  comparison: string | null | undefined,
): string {
  if (!complete(totals) || !complete(previous)) return "Comparison unavailable: incomplete token categories";
  if (previous === null || previous === undefined) return "No comparable prior period";
  const base = num(previous.total);
  if (base === 0) return "Prior period has zero observed tokens";
  return `${signed_percent(num(totals?.total), base)} · ${comparison ?? ""}`;
}

export function cache_share(totals: UsageLike | null | undefined): string {
  const unknown = texts(totals?.unknown_fields);
  const input = num(totals?.input) + num(totals?.cache_read) + num(totals?.cache_write);
  if (input === 0 || unknown.some((field) => ["input", "cache_read", "cache_write"].includes(field))) return "—";
  return `${((num(totals?.cache_read) / input) * 100).toFixed(1)}%`;
}

export function complete_prior_note(
  previous_complete: UsageLike | null | undefined,
  previous_from: string | null | undefined,
  prior_complete_to: string | null | undefined,
): string | null {
  if (previous_complete === null || previous_complete === undefined) return null;
  const times = [previous_from, prior_complete_to]
    .filter((time): time is string => typeof time === "string" && time !== "")
    .map(format_timestamp)
    .join(" → ");
  return (
    `Complete prior calendar period: ${format_number(num(previous_complete.total))} observed tokens` +
    `${times ? ` · ${times}` : ""} (end exclusive). Percentage comparisons use matching progress to date.`
  );
}

export interface RankedProject {
  project: ProjectRow;
  rank: string;
  colour: string;
}

// The busiest six projects, largest total first; equal totals keep the snapshot's order.
export function busiest_projects(projects: ProjectRow[]): RankedProject[] {
  return [...projects]
    .sort((a, b) => num(b.usage?.total) - num(a.usage?.total))
    .slice(0, 6)
    .map((project, index) => ({
      project,
      rank: String(index + 1).padStart(2, "0"),
      colour: typeof project.color === "string" && project.color !== "" ? project.color : palette_colour(index),
    }));
}

// A row's share of the whole, as a whole percentage and as a bar width.
export function share(total: unknown, whole: unknown): { percent: number; width: number } {
  const part = num(total);
  const all = num(whole);
  return {
    percent: all === 0 ? 0 : Math.round((part / all) * 100),
    width: (part / (all === 0 ? 1 : all)) * 100,
  };
}

export function day_of(key: string): Filter {
  const day = key.slice(0, 10);
  return { period: undefined, from: day, to: day };
}
