// The rows of the engine's documents that the Analytics, Projects, Compare and Budgets pages
// read. Like every engine document they may hold null or miss a key; readers treat null,
// absent and "" alike.
import type { UsageLike } from "../lib/constants";

export interface BucketRow extends UsageLike {
  key?: string | null;
  label?: string | null;
  [key: string]: unknown;
}

export interface ProjectRow {
  path?: string | null;
  name?: string | null;
  color?: string | null;
  notes?: string | null;
  favorite?: boolean | null;
  aliases?: unknown;
  usage?: UsageLike | null;
  sessions?: number | null;
  models?: string[] | null;
  sparkline?: number[] | null;
  [key: string]: unknown;
}

export interface BudgetRow {
  id?: string | null;
  name?: string | null;
  amount?: number | null;
  unit?: string | null;
  period?: string | null;
  window_minutes?: number | null;
  project?: string | null;
  threshold?: number | null;
  used?: number | null;
  percentage?: number | null;
  unpriced_tokens?: number | null;
  unknown_fields?: string[] | null;
  projected_at?: string | null;
  sample_minutes?: number | null;
  [key: string]: unknown;
}

export interface LimitReport {
  provider?: string | null;
  scope?: string | null;
  used_percent?: number | null;
  resets_at?: string | null;
  observed_at?: string | null;
  window_minutes?: number | null;
  [key: string]: unknown;
}

export interface AlertRow {
  id?: string | null;
  message?: string | null;
  at?: string | null;
  [key: string]: unknown;
}

// A number of a document, or 0 when it is missing or no number.
export function num(value: unknown): number {
  return typeof value === "number" && Number.isFinite(value) ? value : 0;
}

// Texts of a document's list, dropping anything that is no text.
export function texts(value: unknown): string[] {
  return Array.isArray(value) ? value.filter((entry): entry is string => typeof entry === "string") : [];
}

export function rows<T>(value: unknown): T[] {
  return Array.isArray(value) ? (value.filter((entry) => typeof entry === "object" && entry !== null) as T[]) : [];
}
