import { cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { SettingsPage } from "../../src/pages/settings/SettingsPage";
import type { Snapshot } from "../../src/state/snapshot";

afterEach(cleanup);

const settings = { timezone: "UTC", inactivity_minutes: 10, monthly_subscription: null, retention_days: 365, theme: "dark" };
const snapshot = (change: Record<string, unknown> = {}): Snapshot => ({ settings: { ...settings, ...change }, sources: [], prices: [] });

function page(value: Snapshot | null, tab = "General") {
  return (
    <SettingsPage
      snapshot={value}
      run_action={vi.fn(async () => ({ ok: true })) as never}
      show_sources={() => {}}
      switch_workspace={() => {}}
      demo={false}
      open_export={() => {}}
      tab={tab}
      set_tab={() => {}}
    />
  );
}

describe("the Settings page", () => {
  it("shows only the loading state until the first snapshot", () => {
    render(page(null));
    expect(screen.getByText("Loading preferences")).toBeTruthy();
    expect(screen.queryByRole("button", { name: "General" })).toBeNull();
  });

  it("keeps typed texts through reloads of unchanged values and follows a changed stored value", () => {
    const view = render(page(snapshot()));
    const zone = screen.getByLabelText(/^Reporting timezone/) as HTMLInputElement;
    const minutes = screen.getByLabelText(/^Inactivity threshold/) as HTMLInputElement;
    expect([zone.value, minutes.value]).toEqual(["UTC", "10"]);
    fireEvent.change(zone, { target: { value: "Europe/Pa" } });
    fireEvent.change(minutes, { target: { value: "25" } });
    view.rerender(page(snapshot({ theme: "light" })));
    expect([zone.value, minutes.value]).toEqual(["Europe/Pa", "25"]);
    view.rerender(page(snapshot({ timezone: "Asia/Tokyo" })));
    expect([zone.value, minutes.value]).toEqual(["Asia/Tokyo", "25"]);
  });

  it("keeps a typed text when the tab changes and falls back to General for an unknown stored tab", () => {
    const view = render(page(snapshot(), "Data & exports"));
    const retention = screen.getByLabelText(/^Metadata retention/) as HTMLInputElement;
    fireEvent.change(retention, { target: { value: "30" } });
    view.rerender(page(snapshot(), "Nowhere"));
    expect(screen.getByRole("button", { name: "General" }).className).toBe("active");
    view.rerender(page(snapshot(), "Data & exports"));
    expect((screen.getByLabelText(/^Metadata retention/) as HTMLInputElement).value).toBe("30");
  });
});
