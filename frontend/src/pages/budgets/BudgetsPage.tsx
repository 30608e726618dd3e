// The Budgets & Limits page: local budgets with their use, provider-reported limits and alerts.
import { CircleHelp, Plus, Wallet } from "lucide-react";
import { useState } from "react";
import { PageHeading } from "../../components/PageHeading";
import { SectionHeading } from "../../components/controls";
import { EmptyState } from "../../components/states";
import { rows, type AlertRow, type BudgetRow, type LimitReport, type ProjectRow } from "../../state/report-rows";
import type { BudgetsPageProps } from "../props";
import { AlertsPanel } from "./AlertsPanel";
import { BudgetCard } from "./BudgetCard";
import { BudgetDialog, type BudgetDialogState } from "./BudgetDialog";
import { LimitsPanel } from "./LimitsPanel";
import "./budgets.css";

export function BudgetsPage({ snapshot, run_action }: BudgetsPageProps) {
  const [dialog, set_dialog] = useState<BudgetDialogState>({ open: false, budget: null, opening: 0 });
  const budgets = rows<BudgetRow>(snapshot?.budgets);
  const projects = rows<ProjectRow>(snapshot?.projects);
  const open = (budget: BudgetRow | null) => set_dialog((state) => ({ open: true, budget, opening: state.opening + 1 }));
  const close = () => set_dialog((state) => ({ ...state, open: false }));
  const save = async (args: Record<string, unknown>) => (await run_action("budget_save", args, "Budget saved")) !== undefined;
  const create = (text: string) => (
    <button type="button" className="button primary" onClick={() => open(null)}>
      <Plus size={13} aria-hidden="true" /> {text}
    </button>
  );

  return (
    <div className="standard-page">
      <PageHeading
        kicker="STAY IN THE KNOW"
        title="Budgets & limits"
        line="Your own guardrails, with a clear view of what is actually reported."
        actions={create("Create budget")}
      />
      <div className="info-box">
        <CircleHelp size={14} aria-hidden="true" />
        <span>
          Local budgets track observed usage. API-equivalent estimates are not billed charges, and budgets do not control
          or stop coding sessions.
        </span>
      </div>
      <SectionHeading eyebrow="YOUR GUARDRAILS" title="Local budgets" />
      {budgets.length > 0 ? (
        <div className="budget-grid">
          {budgets.map((budget, index) => (
            <BudgetCard
              key={`${budget.id}-${index}`}
              budget={budget}
              projects={projects}
              onEdit={() => open(budget)}
              onRemove={() => void run_action("budget_remove", { id: budget.id }, "Budget removed")}
            />
          ))}
        </div>
      ) : (
        <div className="panel">
          <EmptyState
            icon={Wallet}
            title="A little planning goes a long way"
            description="Create a token or estimated-cost budget for your day, month, project, or a rolling five-hour window."
            actions={create("Create your first budget")}
          />
        </div>
      )}
      <LimitsPanel limits={rows<LimitReport>(snapshot?.limits)} />
      <AlertsPanel alerts={rows<AlertRow>(snapshot?.alerts)} />
      <BudgetDialog state={dialog} projects={projects} onClose={close} onSave={save} />
    </div>
  );
}
