// The parts of the engine's session detail that the inspector reads. Any field may be null or
// missing in a document from an older or broken index.
import { EMPTY_USAGE, type UsageLike } from "../lib/constants";
import type { SessionRow } from "../state/snapshot";
import type { SeriesPoint } from "./inspector-helpers";

export interface DetailSession extends SessionRow {
  profile?: string | null;
  first_at?: string | null;
  last_at?: string | null;
  elapsed_seconds?: number | null;
  active_seconds?: number | null;
  subagents?: number | null;
  models?: string[] | null;
  notes?: string | null;
  tags?: string[] | null;
  source_path?: string | null;
  parent_id?: string | null;
  combined_usage?: UsageLike | null;
  warnings?: string[] | null;
}

export interface DetailEvent {
  id: string;
  timestamp?: string | null;
  model?: string | null;
  scope?: string | null;
  kind?: string | null;
  usage?: UsageLike | null;
  request_id?: string | null;
  turn_id?: string | null;
  reported?: boolean | null;
  parser_version?: string | number | null;
  pricing_version?: string | null;
  source_path?: string | null;
  source_line?: number | null;
  warnings?: string[] | null;
  [key: string]: unknown;
}

export interface Marker {
  label?: string | null;
  kind?: string | null;
  timestamp?: string | null;
}

export interface ModelRow extends UsageLike {
  key?: string;
  label?: string | null;
}

export interface Relationship {
  id: string;
  name?: string | null;
  usage?: UsageLike | null;
}

export interface SessionDetail {
  session: DetailSession;
  timeline?: SeriesPoint[] | null;
  request_duration_ms?: number | null;
  markers?: Marker[] | null;
  event_count?: number | null;
  events?: DetailEvent[] | null;
  event_offset?: number | null;
  event_matches?: number | null;
  models?: ModelRow[] | null;
  context?: { used?: number | null; capacity?: number | null; observed_at?: string | null } | null;
  carry_in?: UsageLike | null;
  relationships?: Relationship[] | null;
  coverage?: string[] | null;
}

export function as_detail(value: unknown): SessionDetail | null {
  if (typeof value !== "object" || value === null) return null;
  const session = (value as { session?: unknown }).session;
  if (typeof session !== "object" || session === null || typeof (session as { id?: unknown }).id !== "string") {
    return null;
  }
  return value as SessionDetail;
}

export function usage_of(value: UsageLike | null | undefined): UsageLike {
  return value && typeof value === "object" ? { ...EMPTY_USAGE, ...value } : EMPTY_USAGE;
}

export function texts(value: unknown): string[] {
  return Array.isArray(value) ? value.filter((entry): entry is string => typeof entry === "string") : [];
}

export function items<T>(value: T[] | null | undefined): T[] {
  return Array.isArray(value) ? value : [];
}

export const num = (value: unknown): number => (typeof value === "number" && Number.isFinite(value) ? value : 0);
