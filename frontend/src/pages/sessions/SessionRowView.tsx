import { Folder, GitBranch, Star } from "lucide-react";
import { memo, type KeyboardEvent } from "react";
import { ProviderIcon, StatePill } from "../../components/controls";
import { Sparkline } from "../../components/Sparkline";
import {
  cost_note,
  format_compact,
  format_cost,
  format_number,
  format_relative,
  model_label,
  provider_label,
} from "../../lib/format";
import { text, type SessionRow } from "../../state/snapshot";
import { numeric, row_models, row_name } from "./workspace-helpers";

export interface RowActions {
  select(index: number): void;
  pin(row: SessionRow): void;
  key(event: KeyboardEvent<HTMLButtonElement>, index: number): void;
  focus(index: number): void;
}

export interface Columns {
  model: boolean;
  tokens: boolean;
  cost: boolean;
  activity: boolean;
}

// One row of the session list; drawn again only when its own data, place or state changes.
export const SessionRowView = memo(function SessionRowView({
  row,
  index,
  selected,
  focusable,
  columns,
  actions,
  now_minute,
}: {
  row: SessionRow;
  index: number;
  selected: boolean;
  focusable: boolean;
  columns: Columns;
  actions: RowActions;
  now_minute: number;
}) {
  const usage = row.usage ?? {};
  const models = row_models(row);
  const subagents = numeric(row.subagents);
  const pinned = row.pinned === true;
  const spark = Array.isArray(row.sparkline) ? (row.sparkline as unknown[]).map(numeric) : [];
  const tab = focusable ? 0 : -1;
  return (
    <div className={`session-row${selected ? " selected" : ""}`}>
      <button
        type="button"
        className="session-row-main"
        data-row={index}
        aria-pressed={selected}
        tabIndex={tab}
        onClick={() => actions.select(index)}
        onFocus={() => actions.focus(index)}
        onKeyDown={(event) => actions.key(event, index)}
      >
        <span className="session-row-top">
          <Folder size={13} className="project-icon" aria-hidden="true" />
          <b className="session-project">{text(row.project) || "Unassigned project"}</b>
          <StatePill state={row.state} />
          <span className="session-time">{format_relative(text(row.last_at), now_minute || undefined)}</span>
        </span>
        <span className="session-name-line">
          <span className="session-name">{row_name(row)}</span>
          {subagents > 0 ? (
            <span className="subagent-count" title="Identified subagents">
              <GitBranch size={11} aria-hidden="true" />
              {subagents}
            </span>
          ) : null}
        </span>
        <span className="session-row-bottom">
          <ProviderIcon provider={row.provider} />
          <span className="provider-label">{provider_label(row.provider)}</span>
          {columns.model ? (
            <span className="row-model">
              {models.length > 0 ? model_label(models[0]) : "Unknown model"}
              {models.length > 1 ? ` +${models.length - 1}` : ""}
            </span>
          ) : null}
          <span className="row-metrics">
            {columns.tokens ? (
              <span
                title={`Input ${format_number(usage.input)} · Output ${format_number(usage.output)} · Cache read ${format_number(usage.cache_read)}`}
              >
                {format_compact(usage.total)} tokens
              </span>
            ) : null}
            {columns.cost ? (
              <span title={cost_note(usage, "API-equivalent estimated cost")}>{format_cost(usage)}</span>
            ) : null}
            {columns.activity ? (
              <span
                className="row-spark"
                title="Observed tokens in 3-minute buckets during the hour ending at the session’s last activity"
              >
                <Sparkline
                  values={spark}
                  colour={row.state === "active" ? "var(--mint)" : "var(--chart-muted)"}
                  width={67}
                  height={20}
                  label="Tokens during the session’s last hour"
                />
              </span>
            ) : null}
          </span>
        </span>
      </button>
      <button
        type="button"
        className={`pin-session${pinned ? " pinned" : ""}`}
        tabIndex={tab}
        aria-label={pinned ? "Unpin session" : "Pin session"}
        title={pinned ? "Unpin session" : "Pin to Live"}
        onClick={() => actions.pin(row)}
      >
        <Star size={13} aria-hidden="true" fill={pinned ? "currentColor" : "none"} />
      </button>
    </div>
  );
});
