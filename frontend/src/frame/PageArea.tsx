import { X } from "lucide-react";
import { active_filters, filter_pill_text } from "../lib/filters";
import { format_timestamp } from "../lib/format";
import { text } from "../state/snapshot";
import type { Reporting } from "../state/snapshot";
import type { ShellApi } from "../state/shell-api";
import { PageView } from "../pages/registry";

export function reporting_line(reporting: Reporting | null | undefined): string {
  const r = reporting ?? {};
  const start =
    text(r.from_local) || (text(r.observed_from) ? format_timestamp(text(r.observed_from)) : "Start of observed history");
  const end =
    text(r.to_local) || (text(r.observed_to) ? format_timestamp(text(r.observed_to)) : "End of observed history");
  const tail = text(r.to) ? " (end exclusive)" : " (observed history)";
  return `${text(r.timezone)} · ${start} → ${end}${tail}`;
}

export function PageArea({ shell }: { shell: ShellApi }) {
  const workspace = shell.page === "Live" || shell.page === "Sessions";
  const pills = workspace ? [] : active_filters(shell.filter);
  return (
    <main className={`page-content${workspace ? " workspace-page" : ""}`}>
      {shell.snapshot ? (
        <p className="small-note reporting-line" aria-label="Reporting range">
          {reporting_line(shell.snapshot.reporting)}
        </p>
      ) : null}
      {pills.length > 0 ? (
        <div className="filter-chips" aria-label="Active workspace filters">
          {pills.map(([key, value]) => (
            <button
              key={key}
              type="button"
              className="filter-chip"
              onClick={() => shell.update_filter({ [key]: undefined })}
            >
              {filter_pill_text(key, value)} <X size={11} aria-hidden="true" />
            </button>
          ))}
          <button type="button" className="text-button" onClick={() => shell.replace_filter({})}>
            Clear filters
          </button>
        </div>
      ) : null}
      <PageView shell={shell} />
    </main>
  );
}
