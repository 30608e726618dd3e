// General: reporting zone and inactivity, the desktop integrations and the about panel.
import { ShieldCheck } from "lucide-react";
import type { FormEvent } from "react";
import { Badge, Field, SectionHeading, SettingToggle } from "../../components/controls";
import type { Settings } from "../../state/snapshot";
import { in_desktop_shell } from "../../transport/transport";
import type { SaveSettings } from "./SettingsPage";
import { activity_settings, DESKTOP_TOGGLES, ZONE_SUGGESTIONS } from "./settings-helpers";

type Text = [string, (text: string) => void];

export function GeneralTab({
  settings,
  timezone,
  inactivity,
  save,
}: {
  settings: Settings;
  timezone: Text;
  inactivity: Text;
  save: SaveSettings;
}) {
  return (
    <>
      <ActivityPanel timezone={timezone} inactivity={inactivity} save={save} />
      <section className="panel">
        <SectionHeading title="Desktop behavior" />
        {in_desktop_shell ? null : (
          <p className="small-note desktop-note">These system integrations are available in the installed desktop app.</p>
        )}
        {DESKTOP_TOGGLES.map((toggle) => (
          <SettingToggle
            key={toggle.key}
            label={toggle.label}
            description={toggle.description}
            value={settings[toggle.key] === true}
            disabled={!in_desktop_shell}
            onChange={(next) => void save({ [toggle.key]: next })}
          />
        ))}
      </section>
      <AboutPanel />
    </>
  );
}

function ActivityPanel({ timezone, inactivity, save }: { timezone: Text; inactivity: Text; save: SaveSettings }) {
  const [zone, set_zone] = timezone;
  const [minutes, set_minutes] = inactivity;
  const submit = (event: FormEvent) => {
    event.preventDefault();
    void save(activity_settings(zone, minutes));
  };
  return (
    <section className="panel">
      <SectionHeading title="Activity & time" />
      <form className="settings-form" onSubmit={submit}>
        <Field label="Reporting timezone" hint="Used for daily boundaries and displayed timestamps.">
          <input type="text" list="settings-zone-suggestions" value={zone} onChange={(event) => set_zone(event.target.value)} />
        </Field>
        <datalist id="settings-zone-suggestions">
          {ZONE_SUGGESTIONS.map((name) => (
            <option key={name} value={name} />
          ))}
        </datalist>
        <Field
          label="Inactivity threshold (minutes)"
          hint="Sessions with no recent usage become idle. This is inferred activity, not explicit completion."
        >
          <input
            type="number"
            required
            min="1"
            max="1440"
            step="1"
            value={minutes}
            onChange={(event) => set_minutes(event.target.value)}
          />
        </Field>
        <div>
          <button type="submit" className="button small">
            Save activity preferences
          </button>
        </div>
      </form>
    </section>
  );
}

function AboutPanel() {
  return (
    <section className="panel settings-about">
      <img src="/vantle.svg" alt="" />
      <div>
        <h3>
          Vantle <Badge>0.1.1</Badge>
        </h3>
        <p>Know where every token went.</p>
        <small></small>
      </div>
      <ShieldCheck size={18} aria-hidden="true" />
    </section>
  );
}
