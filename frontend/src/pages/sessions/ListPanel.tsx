import { ArrowRight, Database } from "lucide-react";
import { EmptyState } from "../../components/states";
import { active_filters } from "../../lib/filters";
import { format_compact, format_relative } from "../../lib/format";
import type { ShellApi } from "../../state/shell-api";
import { last_read_time, list, type SessionRow } from "../../state/snapshot";
import type { Columns } from "./SessionRowView";
import { SessionList, type SessionListHandle } from "./SessionList";
import { numeric, page_offset, page_size, paging, type WorkspaceFace } from "./workspace-helpers";

const SORTS: [string, string][] = [
  ["recent", "Last activity"],
  ["tokens", "Tokens"],
  ["cost", "Est. cost"],
  ["name", "Name"],
];

export function ListPanel({
  shell,
  face,
  rows,
  columns,
  on_pin,
  list_handle,
}: {
  shell: ShellApi;
  face: WorkspaceFace;
  rows: readonly SessionRow[];
  columns: Columns;
  on_pin: (row: SessionRow) => void;
  list_handle: { current: SessionListHandle | null };
}) {
  const snapshot = shell.snapshot;
  const total = numeric(snapshot?.total_sessions);
  const sort = typeof shell.filter.sort === "string" ? shell.filter.sort : "recent";
  return (
    <section className="session-list-panel" aria-label="Session list">
      <div className="list-toolbar">
        <span className="eyebrow">
          {face === "Live" ? "SESSION ACTIVITY" : "ALL SESSIONS"}
          <span className="toolbar-count">{total}</span>
        </span>
        <label className="sort-control">
          <span>Sort by</span>
          <select aria-label="Sort sessions" value={sort} onChange={(event) => shell.update_filter({ sort: event.target.value })}>
            {SORTS.map(([value, label]) => (
              <option key={value} value={value}>
                {label}
              </option>
            ))}
          </select>
        </label>
      </div>
      <ListBody shell={shell} rows={rows} columns={columns} on_pin={on_pin} list_handle={list_handle} />
      <ListFooter shell={shell} />
    </section>
  );
}

function ListBody({
  shell,
  rows,
  columns,
  on_pin,
  list_handle,
}: {
  shell: ShellApi;
  rows: readonly SessionRow[];
  columns: Columns;
  on_pin: (row: SessionRow) => void;
  list_handle: { current: SessionListHandle | null };
}) {
  const snapshot = shell.snapshot;
  if (shell.loading && !snapshot) {
    return (
      <div className="skeleton-list" aria-label="Loading sessions">
        {[0, 1, 2, 3, 4].map((index) => (
          <div key={index} className="skeleton-row">
            <i />
            <i />
            <i />
          </div>
        ))}
      </div>
    );
  }
  if (rows.length > 0) {
    return (
      <SessionList
        rows={rows}
        selected={shell.selected}
        on_select={shell.select_session}
        on_pin={on_pin}
        columns={columns}
        density={typeof snapshot?.settings?.density === "string" ? snapshot.settings.density : "comfortable"}
        handle={list_handle}
      />
    );
  }
  if (active_filters(shell.filter).length > 0) {
    return (
      <EmptyState
        icon={Database}
        title="No matching sessions"
        description="Try adjusting your filters to see more of your local history."
        actions={
          <button type="button" className="button" onClick={() => shell.replace_filter({})}>
            Clear filters
          </button>
        }
      />
    );
  }
  const has_sources = list(snapshot?.sources).length > 0;
  return (
    <EmptyState
      icon={Database}
      title="Your sessions start here"
      description={
        has_sources
          ? "No supported usage events were found in your configured sources. Add a folder or inspect source diagnostics."
          : "Connect your Claude Code or Codex logs. Your usage is indexed locally and never uploaded."
      }
      actions={
        <>
          <button type="button" className="button primary" onClick={() => shell.open_source_dialog(null)}>
            Add a source
          </button>
          {shell.demo ? null : (
            <button type="button" className="button" onClick={() => shell.switch_workspace(true)}>
              Explore demo
            </button>
          )}
          <button type="button" className="button subtle" onClick={() => shell.set_page("Sources")}>
            Source diagnostics <ArrowRight size={12} aria-hidden="true" />
          </button>
        </>
      }
    />
  );
}

function focus_on_next_frame(label: string) {
  requestAnimationFrame(() => document.querySelector<HTMLButtonElement>(`button[aria-label="${label}"]`)?.focus());
}

function ListFooter({ shell }: { shell: ShellApi }) {
  const snapshot = shell.snapshot;
  const unpriced = numeric(snapshot?.totals && (snapshot.totals as { unpriced_tokens?: unknown }).unpriced_tokens);
  const total = numeric(snapshot?.total_sessions);
  const size = page_size(shell.filter.limit);
  const offset = page_offset(shell.filter.offset);
  const pages = paging(total, offset, size);
  const go = (next: number) => shell.replace_filter({ ...shell.filter, offset: next });
  return (
    <footer className="list-footer">
      <span>
        <span className="live-dot" aria-hidden="true" />
        {shell.paused ? "Paused" : `Updated ${format_relative(last_read_time(snapshot))}`}
      </span>
      <span>{unpriced > 0 ? `${format_compact(unpriced)} tokens unpriced` : "All usage stays local"}</span>
      {pages.shown ? (
        <span className="list-paging">
          <span role="status">{pages.status}</span>
          <button
            type="button"
            className="button small"
            aria-label="Previous session page"
            disabled={pages.previous === null}
            onClick={() => {
              if (pages.previous === null) return;
              go(pages.previous);
              if (pages.previous === 0) focus_on_next_frame("Next session page");
            }}
          >
            Previous
          </button>
          <button
            type="button"
            className="button small"
            aria-label="Next session page"
            disabled={pages.next === null}
            onClick={() => {
              if (pages.next === null) return;
              go(pages.next);
              if (pages.next_is_last) focus_on_next_frame("Previous session page");
            }}
          >
            Next {size}
          </button>
        </span>
      ) : null}
    </footer>
  );
}
