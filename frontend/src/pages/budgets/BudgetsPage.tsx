// The "Budgets & Limits" page. Its content arrives in a later change; the frame already shows its place.
import type { BudgetsPageProps } from "../props";

export function BudgetsPage(_props: BudgetsPageProps) {
  return null;
}
