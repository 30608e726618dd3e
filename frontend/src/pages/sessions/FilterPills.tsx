import { X } from "lucide-react";
import { active_filters } from "../../lib/filters";
import type { ShellApi } from "../../state/shell-api";
import { workspace_pill_text } from "./workspace-helpers";

export function FilterPills({ shell }: { shell: ShellApi }) {
  const pills = active_filters(shell.filter);
  const views = shell.saved_views;
  if (pills.length === 0 && views.length === 0) return null;
  return (
    <div className="filter-chips" aria-label="Active filters and saved views">
      {pills.map(([key, value]) => (
        <button key={key} type="button" className="filter-chip" onClick={() => shell.update_filter({ [key]: undefined })}>
          {workspace_pill_text(key, value)} <X size={11} aria-hidden="true" />
        </button>
      ))}
      {pills.length > 0 ? (
        <button type="button" className="text-button" onClick={() => shell.replace_filter({})}>
          Clear filters
        </button>
      ) : null}
      {views.map((view, index) => (
        <span key={`${index}-${view.name}`} className="saved-view">
          <button type="button" onClick={() => shell.replace_filter(view.filter)}>
            {String(view.name)}
          </button>
          <button
            type="button"
            aria-label={`Delete saved view ${view.name}`}
            onClick={() =>
              shell.set_saved_views((list) => (Array.isArray(list) ? list : []).filter((_, position) => position !== index))
            }
          >
            <X size={11} aria-hidden="true" />
          </button>
        </span>
      ))}
    </div>
  );
}
