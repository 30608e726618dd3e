import type { FormEvent } from "react";
import { useDraft } from "../../components/useDraft";
import { Dialog, DialogFooter } from "../../components/Dialog";
import { Field } from "../../components/controls";
import type { BudgetRow, ProjectRow } from "../../state/report-rows";
import { budget_draft, budget_request, type BudgetDraft } from "./budget-helpers";

export interface BudgetDialogState {
  open: boolean;
  budget: BudgetRow | null;
  // Counts openings, so each opening fills the fields anew.
  opening: number;
}

export function BudgetDialog({
  state,
  projects,
  onClose,
  onSave,
}: {
  state: BudgetDialogState;
  projects: ProjectRow[];
  onClose: () => void;
  onSave: (args: Record<string, unknown>) => Promise<boolean>;
}) {
  return (
    <Dialog
      open={state.open}
      onClose={onClose}
      title={state.budget ? "Edit budget" : "Create a local budget"}
      description="An informational guardrail for the usage visible on this device."
    >
      {state.open ? (
        <BudgetForm key={state.opening} budget={state.budget} projects={projects} onClose={onClose} onSave={onSave} />
      ) : null}
    </Dialog>
  );
}

function BudgetForm({
  budget,
  projects,
  onClose,
  onSave,
}: {
  budget: BudgetRow | null;
  projects: ProjectRow[];
  onClose: () => void;
  onSave: (args: Record<string, unknown>) => Promise<boolean>;
}) {
  const { draft, change } = useDraft<BudgetDraft>(() => budget_draft(budget));
  const usd = draft.unit === "usd";
  const submit = async (event: FormEvent) => {
    event.preventDefault();
    const id = budget && typeof budget.id === "string" ? budget.id : null;
    if (await onSave(budget_request(draft, id))) onClose();
  };
  return (
    <form onSubmit={submit}>
      <div className="dialog-body">
        <Field label="Budget name">
          <input type="text" required placeholder="Monthly coding budget" value={draft.name} onChange={change("name")} />
        </Field>
        <div className="form-grid">
          <Field label="Budget amount">
            <input
              type="number"
              required
              min={usd ? "0.01" : "1"}
              step={usd ? "0.01" : "1"}
              value={draft.amount}
              onChange={change("amount")}
            />
          </Field>
          <Field label="Unit">
            <select value={draft.unit} onChange={change("unit")}>
              <option value="usd">USD · API equivalent</option>
              <option value="tokens">Observed tokens</option>
            </select>
          </Field>
          <Field label="Period">
            <select value={draft.period} onChange={change("period")}>
              <option value="day">Calendar day</option>
              <option value="month">Calendar month</option>
              <option value="5h">Rolling 5 hours</option>
              <option value="window">Custom rolling window</option>
            </select>
          </Field>
          {draft.period === "window" ? (
            <Field label="Window length (minutes)">
              <input
                type="number"
                required
                min="1"
                max="525600"
                step="1"
                value={draft.window}
                onChange={change("window")}
              />
            </Field>
          ) : null}
          <Field label="Alert threshold (%)">
            <input
              type="number"
              required
              min="1"
              max="100"
              step="1"
              value={draft.threshold}
              onChange={change("threshold")}
            />
          </Field>
        </div>
        <Field label="Project">
          <select value={draft.project} onChange={change("project")}>
            <option value="">All projects</option>
            {projects.map((project, index) => (
              <option key={`${project.path}-${index}`} value={project.path ?? ""}>
                {project.name ?? ""}
              </option>
            ))}
          </select>
        </Field>
      </div>
      <DialogFooter onCancel={onClose}>
        <button type="submit" className="button primary">
          Save budget
        </button>
      </DialogFooter>
    </form>
  );
}
