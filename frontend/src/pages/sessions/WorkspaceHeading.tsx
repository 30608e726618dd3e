import { Plus, SlidersHorizontal, Columns3 } from "lucide-react";
import { useEffect, useRef } from "react";
import { active_filters } from "../../lib/filters";
import type { ShellApi } from "../../state/shell-api";
import { ROW_KEYS, type WorkspaceFace } from "./workspace-helpers";

const capital = (key: string) => key.charAt(0).toUpperCase() + key.slice(1);

export function WorkspaceHeading({ shell, face }: { shell: ShellApi; face: WorkspaceFace }) {
  const live = face === "Live";
  const total = shell.snapshot ? String(shell.snapshot.total_sessions ?? 0) : "—";
  const count = active_filters(shell.filter).length;
  return (
    <header className="page-heading">
      <div>
        <div className="heading-kicker">
          {live ? <span className="live-dot" aria-hidden="true" /> : <span className="tiny-dot" aria-hidden="true" />}
          {live ? "RIGHT NOW" : "YOUR LOCAL HISTORY"}
        </div>
        <h1>
          {live ? "Live sessions" : "Session explorer"}
          <span className="heading-count">{total}</span>
        </h1>
        <p>
          {live
            ? "A clear view of every session, across every project."
            : "Find the sessions behind your usage. Every token accounted for."}
        </p>
      </div>
      <div className="heading-actions">
        {live ? null : (
          <button type="button" className="button" onClick={() => shell.set_save_view({ open: true })}>
            <Plus size={13} aria-hidden="true" /> Save view
          </button>
        )}
        <button
          type="button"
          className="button"
          aria-expanded={shell.advanced_filters_open}
          onClick={() => shell.set_advanced_filters_open(!shell.advanced_filters_open)}
        >
          <SlidersHorizontal size={13} aria-hidden="true" /> Filters
          {count > 0 ? <span className="button-count">{count}</span> : null}
        </button>
        <ViewMenu shell={shell} />
      </div>
    </header>
  );
}

function ViewMenu({ shell }: { shell: ShellApi }) {
  const open = shell.row_menu_open;
  const holder = useRef<HTMLDivElement>(null);
  const set_open = shell.set_row_menu_open;
  useEffect(() => {
    if (!open) return;
    const outside = (event: PointerEvent) => {
      if (!holder.current?.contains(event.target as Node)) set_open(false);
    };
    window.addEventListener("pointerdown", outside);
    return () => window.removeEventListener("pointerdown", outside);
  }, [open, set_open]);
  return (
    <div className="view-menu" ref={holder}>
      <button
        type="button"
        className="button subtle"
        aria-haspopup="true"
        aria-expanded={open}
        onClick={() => set_open(!open)}
      >
        <Columns3 size={13} aria-hidden="true" /> <span className="optional-label">View</span>
      </button>
      {open ? (
        <div className="column-menu" role="group" aria-label="Show in session rows">
          <div className="eyebrow">SHOW IN SESSION ROWS</div>
          {ROW_KEYS.map((key) => (
            <label key={key} className="check-label">
              <input
                type="checkbox"
                checked={shell.columns[key] !== false}
                onChange={(event) => shell.set_columns((columns) => ({ ...columns, [key]: event.target.checked }))}
              />
              {capital(key)}
            </label>
          ))}
        </div>
      ) : null}
    </div>
  );
}
