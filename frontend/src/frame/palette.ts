// The entries of the quick-actions palette for a query.
import { PAGES, type PageName } from "../lib/constants";
import type { SessionRow } from "../state/snapshot";

export type PaletteAction = "export" | "monitoring" | "rescan" | "workspace" | "add-source";

export interface PaletteEntries {
  pages: { name: PageName; digit: string }[];
  actions: { id: PaletteAction; name: string }[];
  sessions: SessionRow[];
}

export const SESSION_MATCHES = 8;

export function palette_entries(
  query: string,
  options: { paused: boolean; demo: boolean; sessions: SessionRow[] },
): PaletteEntries {
  const needle = query.toLowerCase();
  const matches = (name: string) => name.toLowerCase().includes(needle);
  const actions: { id: PaletteAction; name: string }[] = [
    { id: "export", name: "Export current view" },
    { id: "monitoring", name: options.paused ? "Resume monitoring" : "Pause monitoring" },
    { id: "rescan", name: "Rescan sources" },
    { id: "workspace", name: options.demo ? "Leave demo workspace" : "Explore demo workspace" },
    { id: "add-source", name: "Add a source" },
  ];
  const sessions =
    query === ""
      ? []
      : options.sessions
          .filter((row) => `${row?.name ?? ""} ${row?.project ?? ""}`.toLowerCase().includes(needle))
          .slice(0, SESSION_MATCHES);
  return {
    pages: PAGES.filter((page) => matches(page.name)).map(({ name, digit }) => ({ name, digit })),
    actions: actions.filter((action) => matches(action.name)),
    sessions,
  };
}
