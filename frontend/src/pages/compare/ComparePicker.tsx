import { Search } from "lucide-react";
import { useState } from "react";
import { ProviderIcon } from "../../components/controls";
import { format_compact } from "../../lib/format";
import type { SessionRow } from "../../state/snapshot";
import { MAX_COMPARED, compare_candidates, toggle_compared } from "./compare-helpers";

export function ComparePicker({
  sessions,
  chosen,
  set_chosen,
}: {
  sessions: SessionRow[];
  chosen: string[];
  set_chosen: (ids: string[]) => void;
}) {
  const [search, set_search] = useState("");
  const full = chosen.length >= MAX_COMPARED;
  return (
    <section className="panel compare-picker">
      <div className="mini-heading">
        <span>Choose 2–4 sessions</span>
        <span>{`${chosen.length} selected`}</span>
      </div>
      <label className="search-input">
        <Search size={13} aria-hidden="true" />
        <input
          type="text"
          aria-label="Find sessions to compare"
          placeholder="Search sessions to compare…"
          value={search}
          onChange={(event) => set_search(event.target.value)}
        />
      </label>
      <div className="compare-options">
        {compare_candidates(sessions, search).map((row) => {
          const selected = chosen.includes(row.id);
          return (
            <label key={row.id} className={`compare-option${selected ? " selected" : ""}`}>
              <input
                type="checkbox"
                checked={selected}
                disabled={!selected && full}
                onChange={() => set_chosen(toggle_compared(chosen, row.id))}
              />
              <ProviderIcon provider={row.provider} />
              <span>
                <strong>{row.name ?? ""}</strong>
                <small>{`${row.project ?? ""} · ${format_compact(row.usage?.total)} tokens`}</small>
              </span>
            </label>
          );
        })}
      </div>
      {chosen.length > 0 ? (
        <button type="button" className="text-button" onClick={() => set_chosen([])}>
          Clear selection
        </button>
      ) : null}
    </section>
  );
}
