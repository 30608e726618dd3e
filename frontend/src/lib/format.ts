// The one place where numbers, money, tokens, times and names get their display forms.
import type { UsageLike } from "./constants";

let zone: string = Intl.DateTimeFormat().resolvedOptions().timeZone;

export function reporting_zone(): string {
  return zone;
}

export function set_reporting_zone(next: string | null | undefined): void {
  if (typeof next === "string" && next !== "") zone = next;
}

const num = (value: unknown): number =>
  typeof value === "number" && Number.isFinite(value) ? value : 0;

const grouped = new Intl.NumberFormat("en-US");
const compact = new Intl.NumberFormat("en-US", { notation: "compact", maximumFractionDigits: 1 });

export function format_number(value: unknown): string {
  return grouped.format(num(value));
}

export function format_compact(value: unknown): string {
  return compact.format(num(value));
}

export function format_money(amount: unknown, decimals = 2): string {
  const value = num(amount);
  const digits = new Intl.NumberFormat("en-US", {
    minimumFractionDigits: decimals,
    maximumFractionDigits: decimals,
  }).format(Math.abs(value));
  const negative = value < 0 && digits.replace(/[^1-9]/g, "") !== "";
  return `$${negative ? "-" : ""}${digits}`;
}

export function format_cost(usage: UsageLike | null | undefined, decimals = 2): string {
  const unpriced = num(usage?.unpriced_tokens);
  if (unpriced > 0 && unpriced === num(usage?.total)) return "Unpriced";
  const approximate = num(usage?.inferred_price_tokens) > 0 ? "≈" : "";
  return `${approximate}${format_money(usage?.cost, decimals)}${unpriced > 0 ? "*" : ""}`;
}

export function cost_note(usage: UsageLike | null | undefined, fallback: string): string {
  const unpriced = num(usage?.unpriced_tokens);
  const inferred = num(usage?.inferred_price_tokens);
  if (unpriced > 0) {
    return `${format_compact(unpriced)} tokens unpriced${inferred > 0 ? " · auto-review estimates" : ""}`;
  }
  if (inferred > 0) return "Includes auto-review estimates · model inferred";
  return fallback;
}

export type TokenCategory = "input" | "output" | "cache_read" | "cache_write" | "reasoning";

export function format_token_field(usage: UsageLike | null | undefined, category: TokenCategory): string {
  const value = num(usage?.[category]);
  if (usage?.unknown_fields?.includes(category)) {
    return value > 0 ? `≥ ${format_number(value)}` : "Unavailable";
  }
  return format_number(value);
}

function parse_time(time: string | null | undefined): Date | null {
  if (typeof time !== "string" || time === "") return null;
  const date = new Date(time);
  return Number.isNaN(date.getTime()) ? null : date;
}

// Building a date formatter costs far more than using one; long lists format thousands of times.
const formatters = new Map<string, Intl.DateTimeFormat>();

function time_formatter(options: Intl.DateTimeFormatOptions): Intl.DateTimeFormat {
  const key = `${zone}|${JSON.stringify(options)}`;
  let formatter = formatters.get(key);
  if (!formatter) {
    formatter = new Intl.DateTimeFormat("en-US", { ...options, timeZone: zone });
    if (formatters.size > 64) formatters.clear();
    formatters.set(key, formatter);
  }
  return formatter;
}

const TIME_DEFAULT: Intl.DateTimeFormatOptions = { hour: "2-digit", minute: "2-digit" };

export function format_time(
  time: string | null | undefined,
  options: Intl.DateTimeFormatOptions = TIME_DEFAULT,
): string {
  const date = parse_time(time);
  if (!date) return "Unavailable";
  try {
    // ICU may put a narrow no-break space before "AM"/"PM"; it is shown as a plain blank.
    return time_formatter(options).format(date).replace(/[\u202f\u00a0]/g, " ");
  } catch {
    return "Unavailable";
  }
}

export function format_timestamp(time: string | null | undefined): string {
  return format_time(time, {
    year: "numeric",
    month: "short",
    day: "numeric",
    hour: "2-digit",
    minute: "2-digit",
    second: "2-digit",
    timeZoneName: "short",
  });
}

export function format_day(time: string | null | undefined): string {
  return format_time(time, { month: "short", day: "numeric" });
}

export function format_duration(seconds: unknown): string {
  const total = Math.max(0, num(seconds));
  if (total >= 3600) {
    const hours = Math.floor(total / 3600);
    return `${hours}h ${Math.floor((total - hours * 3600) / 60)}m`;
  }
  return `${Math.floor(total / 60)}m`;
}

export function format_relative(time: string | null | undefined, now: number = Date.now()): string {
  if (time === null || time === undefined || time === "") return "Not yet";
  const date = parse_time(time);
  if (!date) return "Unavailable";
  const age = Math.max(0, (now - date.getTime()) / 1000);
  if (age < 60) return "Just now";
  if (age < 3600) return `${Math.floor(age / 60)}m ago`;
  if (age < 86400) return `${Math.floor(age / 3600)}h ago`;
  return format_day(time);
}

export function model_label(model: string | null | undefined): string {
  let label = typeof model === "string" ? model : "";
  if (label.startsWith("claude-")) label = label.slice("claude-".length);
  label = label.replace(/-20\d{6}$/, "");
  if (label.startsWith("gpt-")) label = `GPT-${label.slice(4)}`;
  return label.replaceAll("-", " ");
}

export function provider_label(provider: string | null | undefined): string {
  if (provider === "claude") return "Claude Code";
  if (provider === "codex") return "Codex";
  return provider ?? "";
}
