// Pure rules of the Budgets & Limits page.
import type { Tone } from "../../components/controls";
import { format_compact, format_day, format_duration, format_money, format_relative, format_time } from "../../lib/format";
import { num, texts, type BudgetRow, type LimitReport, type ProjectRow } from "../../state/report-rows";

// The budget's use is only a known lower bound.
export function budget_incomplete(budget: BudgetRow): boolean {
  const unknown = texts(budget.unknown_fields);
  if (budget.unit === "usd") return num(budget.unpriced_tokens) > 0 || unknown.length > 0;
  if (budget.unit === "tokens") return unknown.some((field) => field !== "reasoning");
  return false;
}

export function budget_badge(budget: BudgetRow): { text: string; tone: Tone } {
  const percentage = num(budget.percentage);
  const threshold = num(budget.threshold);
  if (percentage >= 100) return { text: "Over budget", tone: "amber" };
  if (percentage >= threshold) return { text: "Threshold reached", tone: "amber" };
  return { text: budget_incomplete(budget) ? "Partial data" : "On track", tone: "mint" };
}

const window_of = (minutes: unknown) => (num(minutes) === 0 ? 300 : num(minutes));

export function period_text(budget: BudgetRow): string {
  if (budget.period === "window") return `Rolling ${window_of(budget.window_minutes)}-minute window`;
  if (budget.period === "5h") return "Rolling 5-hour window";
  if (budget.period === "day") return "Daily budget";
  return "Monthly budget";
}

export function scope_text(budget: BudgetRow, projects: ProjectRow[]): string {
  const project = typeof budget.project === "string" ? budget.project : "";
  if (project === "") return `${period_text(budget)} · All projects`;
  const named = projects.find((row) => row.path === project);
  return `${period_text(budget)} · ${named && typeof named.name === "string" ? named.name : project}`;
}

export function budget_values(budget: BudgetRow): { used: string; amount: string; percentage: string } {
  const lower = budget_incomplete(budget) ? "≥ " : "";
  const usd = budget.unit !== "tokens";
  return {
    used: lower + (usd ? format_money(num(budget.used)) : format_compact(budget.used)),
    amount: usd ? format_money(num(budget.amount), 0) : `${format_compact(budget.amount)} tokens`,
    percentage: `${lower}${Math.round(num(budget.percentage))}%`,
  };
}

export function incomplete_note(budget: BudgetRow): string {
  const unpriced =
    budget.unit === "usd" && num(budget.unpriced_tokens) > 0
      ? `${format_compact(budget.unpriced_tokens)} tokens are unpriced. `
      : "";
  return `${unpriced}Usage is incomplete; the budget shows the known lower bound.`;
}

export interface BudgetDraft {
  name: string;
  amount: string;
  unit: string;
  period: string;
  window: string;
  threshold: string;
  project: string;
}

const text_of = (value: unknown, fallback: string) =>
  typeof value === "number" && Number.isFinite(value) && value !== 0 ? String(value) : fallback;

export function budget_draft(budget: BudgetRow | null): BudgetDraft {
  if (budget === null) {
    return { name: "", amount: "100", unit: "usd", period: "month", window: "300", threshold: "80", project: "" };
  }
  return {
    name: budget.name ?? "",
    amount: text_of(budget.amount, "100"),
    unit: budget.unit ?? "usd",
    period: budget.period ?? "month",
    window: text_of(budget.window_minutes, "300"),
    threshold: text_of(budget.threshold, "80"),
    project: typeof budget.project === "string" ? budget.project : "",
  };
}

// The arguments of `budget_save` for a draft; `id` only for a budget being edited.
export function budget_request(draft: BudgetDraft, id: string | null): Record<string, unknown> {
  const args: Record<string, unknown> = {
    name: draft.name,
    amount: Number(draft.amount),
    unit: draft.unit,
    period: draft.period,
    threshold: Number(draft.threshold),
  };
  if (id !== null) args.id = id;
  if (draft.period === "window") args.window_minutes = Number(draft.window);
  if (draft.project !== "") args.project = draft.project;
  return args;
}

const present = (value: unknown) => value !== null && value !== undefined && value !== "";

// The detail lines of a provider-reported limit.
export function limit_details(limit: LimitReport): [string, string][] {
  const resets = typeof limit.resets_at === "string" && limit.resets_at !== "" ? limit.resets_at : null;
  return [
    ["Reported reset", resets ? `${format_day(resets)} ${format_time(resets)}` : "Unavailable"],
    ["Observed", format_relative(limit.observed_at)],
    ["Window", present(limit.window_minutes) ? format_duration(num(limit.window_minutes) * 60) : "Unspecified"],
  ];
}
