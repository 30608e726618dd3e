import { Segmented } from "../../components/Segmented";
import type { Filter } from "../../lib/filters";
import { PERIODS, derived_period } from "./analytics-helpers";

const date_of = (value: unknown) => (typeof value === "string" ? value.slice(0, 10) : "");

export function PeriodBar({ filter, update_filter }: { filter: Filter; update_filter: (change: Filter) => void }) {
  const period = derived_period(filter);
  return (
    <div className="analytics-filterbar">
      <Segmented
        label="Analytics period"
        options={PERIODS}
        value={period}
        onChange={(value) => update_filter({ period: value, from: undefined, to: undefined })}
      />
      {period === "custom" ? (
        <span className="analytics-dates">
          <input
            type="date"
            aria-label="Analytics start date"
            value={date_of(filter.from)}
            onChange={(event) => update_filter({ period: undefined, from: event.target.value || undefined })}
          />
          <span className="muted">to</span>
          <input
            type="date"
            aria-label="Analytics end date"
            value={date_of(filter.to)}
            onChange={(event) => update_filter({ period: undefined, to: event.target.value || undefined })}
          />
        </span>
      ) : null}
      <span className="small-note">Weeks start Monday</span>
    </div>
  );
}
