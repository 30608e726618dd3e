import { Bell, Pencil, Trash2, Wallet } from "lucide-react";
import { Badge, IconButton } from "../../components/controls";
import { format_day, format_time } from "../../lib/format";
import { num, type BudgetRow, type ProjectRow } from "../../state/report-rows";
import { budget_badge, budget_incomplete, budget_values, incomplete_note, scope_text } from "./budget-helpers";

export function BudgetCard({
  budget,
  projects,
  onEdit,
  onRemove,
}: {
  budget: BudgetRow;
  projects: ProjectRow[];
  onEdit: () => void;
  onRemove: () => void;
}) {
  const badge = budget_badge(budget);
  const values = budget_values(budget);
  const percentage = num(budget.percentage);
  const threshold = num(budget.threshold);
  const projected = typeof budget.projected_at === "string" && budget.projected_at !== "" ? budget.projected_at : null;
  return (
    <article className="panel budget-card">
      <div className="budget-card-heading">
        <span className="budget-icon" aria-hidden="true">
          <Wallet size={15} />
        </span>
        <Badge tone={badge.tone}>{badge.text}</Badge>
        <IconButton icon={Pencil} label="Edit budget" onClick={onEdit} />
      </div>
      <h3>{budget.name ?? ""}</h3>
      <p className="muted small-text">{scope_text(budget, projects)}</p>
      <div className="budget-values">
        <strong>{values.used}</strong>
        <span>{`of ${values.amount}`}</span>
        <b>{values.percentage}</b>
      </div>
      <div className={`progress-track budget-track${percentage >= threshold ? " warning" : ""}`}>
        <span style={{ width: `${Math.min(100, Math.max(0, percentage))}%` }} />
        <i
          className="budget-marker"
          style={{ left: `${Math.min(100, threshold)}%` }}
          title={`Alert threshold: ${threshold}%`}
          aria-label={`Alert threshold: ${threshold}%`}
        />
      </div>
      <div className="budget-notes">
        <span>
          <Bell size={12} aria-hidden="true" /> {`Alert at ${threshold}%`}
        </span>
        <button type="button" className="text-button" onClick={onRemove}>
          <Trash2 size={12} aria-hidden="true" /> Remove
        </button>
      </div>
      {budget_incomplete(budget) ? <p className="warning-note">{incomplete_note(budget)}</p> : null}
      <p className="small-note">
        {projected
          ? `Estimated threshold: ${format_day(projected)} at ${format_time(projected)} · based on ${num(budget.sample_minutes)} recent minutes.`
          : "Projection unavailable: incomplete, insufficient, or stale recent usage."}
      </p>
    </article>
  );
}
