// The parts of the engine's documents that the frame reads. Every field may be null or missing
// in a document from an older or broken index, so readers treat null, absent and "" alike.
import type { UsageLike } from "../lib/constants";

export interface SessionRow {
  id: string;
  name?: string | null;
  project?: string | null;
  provider?: string | null;
  pinned?: boolean | null;
  state?: string | null;
  usage?: UsageLike | null;
  [key: string]: unknown;
}

export interface SourceRow {
  id: string;
  provider?: string | null;
  label?: string | null;
  path?: string | null;
  enabled?: boolean | null;
  status?: string | null;
  files?: number | null;
  recognized?: number | null;
  ignored?: number | null;
  warnings?: number | null;
  last_read?: string | null;
  last_activity?: string | null;
  message?: string | null;
  recovery_backup?: string | null;
  diagnostics?: SourceDiagnostic[] | null;
  exclusions?: string[] | null;
  [key: string]: unknown;
}

export interface SourceDiagnostic {
  path?: string | null;
  line?: number | null;
  message?: string | null;
  [key: string]: unknown;
}

export interface LimitRow {
  provider?: string | null;
  scope?: string | null;
  used_percent?: number | null;
  [key: string]: unknown;
}

export interface Reporting {
  timezone?: string | null;
  from_local?: string | null;
  to_local?: string | null;
  to?: string | null;
  observed_from?: string | null;
  observed_to?: string | null;
  [key: string]: unknown;
}

export interface Settings {
  timezone?: string | null;
  theme?: string | null;
  density?: string | null;
  redact_paths?: boolean | null;
  redact_labels?: boolean | null;
  [key: string]: unknown;
}

export interface Snapshot {
  active_sessions?: number | null;
  today?: UsageLike | null;
  recent_rate?: number | null;
  sessions?: SessionRow[] | null;
  sources?: SourceRow[] | null;
  limits?: LimitRow[] | null;
  reporting?: Reporting | null;
  settings?: Settings | null;
  [key: string]: unknown;
}

export function list<T>(value: T[] | null | undefined): T[] {
  return Array.isArray(value) ? value : [];
}

export function text(value: unknown): string {
  return typeof value === "string" ? value : "";
}

// The newest non-empty `last_read` of the sources, in text order.
export function last_read_time(snapshot: Snapshot | null): string | null {
  let newest: string | null = null;
  for (const source of list(snapshot?.sources)) {
    const read = text(source?.last_read);
    if (read !== "" && (newest === null || read > newest)) newest = read;
  }
  return newest;
}

export function enabled_sources(snapshot: Snapshot | null): number {
  return list(snapshot?.sources).filter((source) => source?.enabled === true).length;
}
