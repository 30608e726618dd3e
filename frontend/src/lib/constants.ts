import {
  BarChart3,
  Columns3,
  Database,
  Folder,
  Layers,
  Radio,
  SlidersHorizontal,
  Wallet,
  type LucideIcon,
} from "lucide-react";

export type PageName =
  | "Live"
  | "Sessions"
  | "Analytics"
  | "Projects"
  | "Compare"
  | "Budgets & Limits"
  | "Sources"
  | "Settings";

export interface PageEntry {
  name: PageName;
  icon: LucideIcon;
  digit: string;
}

export const PAGES: readonly PageEntry[] = [
  { name: "Live", icon: Radio, digit: "1" },
  { name: "Sessions", icon: Layers, digit: "2" },
  { name: "Analytics", icon: BarChart3, digit: "3" },
  { name: "Projects", icon: Folder, digit: "4" },
  { name: "Compare", icon: Columns3, digit: "5" },
  { name: "Budgets & Limits", icon: Wallet, digit: "6" },
  { name: "Sources", icon: Database, digit: "7" },
  { name: "Settings", icon: SlidersHorizontal, digit: "8" },
];

export const CHART_PALETTE = ["#dfab70", "#8fc6b4", "#a7a4db", "#728caa", "#c99b94"] as const;

export function palette_colour(index: number): string {
  return CHART_PALETTE[((index % CHART_PALETTE.length) + CHART_PALETTE.length) % CHART_PALETTE.length];
}

export interface UsageLike {
  input?: number;
  output?: number;
  cache_read?: number;
  cache_write?: number;
  reasoning?: number;
  total?: number;
  cost?: number;
  unpriced_tokens?: number;
  inferred_price_tokens?: number;
  events?: number;
  unknown_fields?: readonly string[];
}

export const EMPTY_USAGE = {
  input: 0,
  output: 0,
  cache_read: 0,
  cache_write: 0,
  reasoning: 0,
  total: 0,
  cost: 0,
  unpriced_tokens: 0,
  events: 0,
} as const satisfies UsageLike;

// The public model-price catalog as the engine names it: its display name, and the prefix that
// starts the version of every price row imported from it.
export const PRICE_CATALOG = { name: "models.dev", prefix: "models-dev-" } as const;
