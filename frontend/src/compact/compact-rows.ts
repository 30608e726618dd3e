import type { LimitRow, SessionRow } from "../state/snapshot";

export const COMPACT_SESSIONS = 6;

// Pinned or active rows of the snapshot's page, in the page's order.
export function compact_sessions(rows: SessionRow[]): SessionRow[] {
  return rows.filter((row) => row?.pinned === true || row?.state === "active").slice(0, COMPACT_SESSIONS);
}

export function limit_line(limit: LimitRow): string {
  const used = limit?.used_percent;
  const value = typeof used === "number" && Number.isFinite(used) ? `${used}% reported used` : "Unavailable";
  return `${String(limit?.provider ?? "")} · ${String(limit?.scope ?? "")}: ${value}`;
}

export function is_compact_mode(search: string): boolean {
  const value = new URLSearchParams(search).get("compact");
  return value === "true" || value === "1";
}
