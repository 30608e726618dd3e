// The Settings page: preferences, appearance, the price table and the local data, in four tabs.
import { SlidersHorizontal } from "lucide-react";
import { useState } from "react";
import { PageHeading } from "../../components/PageHeading";
import { EmptyState } from "../../components/states";
import type { SettingsPageProps } from "../props";
import { AppearanceTab } from "./AppearanceTab";
import { DataTab } from "./DataTab";
import { GeneralTab } from "./GeneralTab";
import { PricingTab } from "./PricingTab";
import { current_tab, SETTINGS_TABS, stored_texts } from "./settings-helpers";
import { useStoredText } from "./useStoredText";
import "./settings.css";

export type SaveSettings = (settings: Record<string, unknown>) => Promise<boolean>;

export function SettingsPage({
  snapshot,
  run_action,
  show_sources,
  switch_workspace,
  demo,
  open_export,
  tab: stored_tab,
  set_tab,
}: SettingsPageProps) {
  // The texts live as long as the page, so switching tabs keeps what was typed.
  const stored = stored_texts(snapshot?.settings);
  const timezone = useStoredText(stored.timezone, "");
  const inactivity = useStoredText(stored.inactivity, "5");
  const subscription = useStoredText(stored.subscription, "");
  const retention = useStoredText(stored.retention, "365");
  const [refreshing, set_refreshing] = useState(false);

  if (!snapshot) {
    return (
      <EmptyState
        icon={SlidersHorizontal}
        title="Loading preferences"
        description="Your preferences are stored on this device."
      />
    );
  }

  const tab = current_tab(stored_tab);
  const settings = snapshot.settings ?? {};
  const save: SaveSettings = async (change) =>
    (await run_action("settings_save", { settings: change }, "Preference saved")) !== undefined;
  const refresh_prices = async () => {
    set_refreshing(true);
    try {
      await run_action("pricing_refresh", {}, "API prices refreshed");
    } finally {
      set_refreshing(false);
    }
  };

  return (
    <div className="standard-page settings-page">
      <PageHeading kicker="MAKE YOURSELF AT HOME" title="Settings" line="A workspace that works the way you do." />
      <div className="settings-tabs">
        {SETTINGS_TABS.map((name) => (
          <button
            key={name}
            type="button"
            className={name === tab ? "active" : undefined}
            aria-pressed={name === tab}
            onClick={() => set_tab(name)}
          >
            {name}
          </button>
        ))}
      </div>
      {tab === "General" ? (
        <GeneralTab settings={settings} timezone={timezone} inactivity={inactivity} save={save} />
      ) : null}
      {tab === "Appearance" ? <AppearanceTab settings={settings} save={save} /> : null}
      {tab === "Pricing" ? (
        <PricingTab
          snapshot={snapshot}
          demo={demo}
          run_action={run_action}
          save={save}
          subscription={subscription}
          refreshing={refreshing}
          refresh_prices={refresh_prices}
        />
      ) : null}
      {tab === "Data & exports" ? (
        <DataTab
          snapshot={snapshot}
          demo={demo}
          save={save}
          retention={retention}
          show_sources={show_sources}
          switch_workspace={switch_workspace}
          open_export={open_export}
        />
      ) : null}
    </div>
  );
}
