// The one view behind "Live" and "Sessions": metrics, filters, saved views, the session list and,
// beside it, the inspector of the selected session.
import { HelpCircle } from "lucide-react";
import { useCallback, useMemo, useRef, type CSSProperties } from "react";
import { SessionInspector } from "../../inspector/SessionInspector";
import type { ShellApi } from "../../state/shell-api";
import { list, type SessionRow } from "../../state/snapshot";
import { FilterPills } from "./FilterPills";
import { ListPanel } from "./ListPanel";
import { ResizeHandle } from "./ResizeHandle";
import type { Columns } from "./SessionRowView";
import type { SessionListHandle } from "./SessionList";
import { SessionFilters } from "./SessionFilters";
import { WorkspaceHeading } from "./WorkspaceHeading";
import { WorkspaceMetrics } from "./WorkspaceMetrics";
import { clamp_width, numeric, RowCache, type WorkspaceFace } from "./workspace-helpers";
import "./sessions.css";

export function SessionWorkspace({ shell, face }: { shell: ShellApi; face: WorkspaceFace }) {
  const cache = useRef(new RowCache());
  const sessions = shell.snapshot?.sessions;
  const rows = useMemo(() => cache.current.rows(list(sessions).filter(is_row)), [sessions]);

  const { model, tokens, cost, activity } = shell.columns;
  const columns = useMemo<Columns>(
    () => ({ model: model !== false, tokens: tokens !== false, cost: cost !== false, activity: activity !== false }),
    [model, tokens, cost, activity],
  );

  const run_action = shell.run_action;
  const pin = useCallback(
    (row: SessionRow) => void run_action("annotate", { id: row.id, pinned: row.pinned !== true }),
    [run_action],
  );

  const list_handle = useRef<SessionListHandle | null>(null);
  const selected = shell.selected;
  const width = clamp_width(numeric(shell.inspector_width) || 380);
  const close = () => {
    shell.select_session(null);
    requestAnimationFrame(() => list_handle.current?.focus_row(selected));
  };
  const inactivity = shell.snapshot ? numeric(shell.snapshot.settings?.inactivity_minutes) : 5;

  return (
    <div className="session-view">
      <WorkspaceHeading shell={shell} face={face} />
      <WorkspaceMetrics shell={shell} />
      <SessionFilters shell={shell} rows={rows} />
      <FilterPills shell={shell} />
      <div
        className={`session-workspace${selected ? " with-inspector" : ""}`}
        style={selected ? ({ "--inspector-width": `${width}px` } as CSSProperties) : undefined}
      >
        <ListPanel shell={shell} face={face} rows={rows} columns={columns} on_pin={pin} list_handle={list_handle} />
        {selected ? (
          <>
            <ResizeHandle width={width} set_width={shell.set_inspector_width} />
            <SessionInspector shell={shell} on_close={close} />
          </>
        ) : null}
      </div>
      <p className="workspace-footnote">
        <HelpCircle size={12} aria-hidden="true" />
        {`Activity is inferred from recent events. Sessions become idle after ${inactivity} minutes. Costs are API-equivalent estimates.`}
      </p>
    </div>
  );
}

function is_row(row: unknown): row is SessionRow {
  return typeof row === "object" && row !== null && typeof (row as { id?: unknown }).id === "string";
}
