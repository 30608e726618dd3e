// Pure rules of the Settings page: the stored values as form texts, the requests the forms send,
// the price table's labels and the fixed choices the page offers.
import { PRICE_CATALOG, type UsageLike } from "../../lib/constants";
import { format_cost, format_day, format_money } from "../../lib/format";
import type { Settings } from "../../state/snapshot";

export const SETTINGS_TABS = ["General", "Appearance", "Pricing", "Data & exports"] as const;
export type SettingsTab = (typeof SETTINGS_TABS)[number];

// The stored tab, or "General" when storage holds anything else.
export function current_tab(stored: unknown): SettingsTab {
  return SETTINGS_TABS.find((tab) => tab === stored) ?? "General";
}

export const ZONE_SUGGESTIONS = [
  "UTC",
  "America/Chicago",
  "America/New_York",
  "America/Los_Angeles",
  "Europe/London",
  "Europe/Paris",
  "Asia/Tokyo",
  "Asia/Kolkata",
  "Australia/Sydney",
] as const;

// The stored values behind the page's four texts. null: the snapshot holds nothing usable, so a
// text keeps what it shows. A stored subscription of null is a real value, shown as "".
export interface StoredTexts {
  timezone: string | null;
  inactivity: string | null;
  subscription: string | null;
  retention: string | null;
}

const whole = (value: unknown) => (typeof value === "number" && Number.isFinite(value) ? String(value) : null);

export function stored_texts(settings: Settings | null | undefined): StoredTexts {
  if (!settings || typeof settings !== "object") {
    return { timezone: null, inactivity: null, subscription: null, retention: null };
  }
  const subscription = settings.monthly_subscription;
  return {
    timezone: typeof settings.timezone === "string" ? settings.timezone : null,
    inactivity: whole(settings.inactivity_minutes),
    subscription: subscription === null || subscription === undefined ? "" : whole(subscription),
    retention: whole(settings.retention_days),
  };
}

// The activity form saves both of its values in one request; the zone goes as typed, so the
// engine's own message answers an empty or unknown one.
export function activity_settings(timezone: string, inactivity: string): Record<string, unknown> {
  return { timezone, inactivity_minutes: Number(inactivity) };
}

// An empty amount clears the stored subscription.
export function subscription_value(text: string): number | null {
  return text.trim() === "" ? null : Number(text);
}

export function subscription_note(settings: Settings | null | undefined, totals: UsageLike | null | undefined): string | null {
  const amount = settings?.monthly_subscription;
  if (typeof amount !== "number") return null;
  return `Subscription: ${format_money(amount)} / month. Current filtered API-equivalent value: ${format_cost(totals)}.`;
}

// A stored price row as the snapshot carries it.
export interface PriceRow {
  model?: string | null;
  input?: number | null;
  output?: number | null;
  cache_read?: number | null;
  cache_write?: number | null;
  version?: string | null;
  source?: string | null;
  retrieved_at?: string | null;
  override?: boolean | null;
  inferred?: boolean | null;
  [key: string]: unknown;
}

export function origin_label(price: PriceRow): string {
  if (price.override === true) return "Local override";
  if (price.inferred === true) return "Auto-review estimate · model inferred";
  if (typeof price.version === "string" && price.version.startsWith(PRICE_CATALOG.prefix)) return "Fetched catalog";
  return "Bundled snapshot";
}

// The line under a model's name: where its rates come from, their version and when.
export function price_origin_line(price: PriceRow): string {
  return `${origin_label(price)} · ${price.version ?? ""} · ${format_day(price.retrieved_at)}`;
}

export const RATE_KEYS = ["input", "output", "cache_read", "cache_write"] as const;
export type RateKey = (typeof RATE_KEYS)[number];

export function rate_label(key: RateKey): string {
  return `${key.replace("_", " ")} · USD / 1M`;
}

export type OverrideForm = { model: string } & Record<RateKey, string>;

const rate_text = (value: unknown) => (typeof value === "number" && Number.isFinite(value) ? String(value) : "0");

// The override dialog's fields for a row.
export function override_form(price: PriceRow): OverrideForm {
  return {
    model: price.model ?? "",
    input: rate_text(price.input),
    output: rate_text(price.output),
    cache_read: rate_text(price.cache_read),
    cache_write: rate_text(price.cache_write),
  };
}

// The row "Add model override" opens the dialog with.
export function blank_override(now: string): PriceRow {
  return {
    model: "",
    input: 0,
    output: 0,
    cache_read: 0,
    cache_write: 0,
    version: "local",
    source: "Local override",
    retrieved_at: now,
    override: true,
    inferred: false,
  };
}

// The arguments of `pricing_save`: the engine stores the model as sent, so it goes trimmed.
export function override_request(form: OverrideForm): Record<string, unknown> {
  return {
    model: form.model.trim(),
    input: Number(form.input),
    output: Number(form.output),
    cache_read: Number(form.cache_read),
    cache_write: Number(form.cache_write),
  };
}

export interface RefreshStatus {
  last_success?: string | null;
  updated_models?: number | null;
  error?: string | null;
  [key: string]: unknown;
}

export function refresh_note(status: RefreshStatus | null | undefined, demo: boolean): string {
  const last = status?.last_success;
  const base =
    typeof last === "string" && last !== ""
      ? `Last refreshed ${format_day(last)} · ${typeof status?.updated_models === "number" ? status.updated_models : 0} models changed.`
      : "Using saved prices. No successful refresh yet.";
  return demo ? `${base} Live price refresh is unavailable in demo mode.` : base;
}

export function refresh_failure(status: RefreshStatus | null | undefined): string | null {
  const error = status?.error;
  return typeof error === "string" && error !== "" ? `Refresh failed. Saved prices remain available. ${error}` : null;
}

export const AUTO_REFRESH_DESCRIPTION = `Fetch the public ${PRICE_CATALOG.name} catalog while Vantle is running. Catch up on launch; retry failed refreshes after an hour.`;

export const DESKTOP_TOGGLES = [
  { key: "launch_at_login", label: "Launch at login", description: "Keep local usage monitoring ready when you sign in." },
  { key: "close_to_tray", label: "Close to menu bar", description: "Keep indexing when the main window closes." },
  {
    key: "notifications",
    label: "Budget notifications",
    description: "Show desktop notifications for newly crossed thresholds.",
  },
] as const;

export const SHORTCUTS: readonly (readonly [string, string])[] = [
  ["Settings", "⌘ / Ctrl ,"],
  ["Select sessions", "↑ / ↓ · Home / End · Page Up / Down"],
  ["Quick actions", "⌘ / Ctrl K"],
  ["Export current view", "⌘ / Ctrl E"],
  ["Navigate pages", "⌘ / Ctrl 1–8"],
  ["Close a dialog", "Esc"],
  ["Resize inspector", "← / → when focused"],
];
