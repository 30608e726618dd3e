// Appearance: the theme and the information density.
import { Check, LayoutGrid, List, Monitor, Moon, Sun } from "lucide-react";
import { SectionHeading } from "../../components/controls";
import type { Settings } from "../../state/snapshot";
import type { SaveSettings } from "./SettingsPage";

const THEMES = [
  { value: "dark", name: "Graphite", icon: Moon },
  { value: "light", name: "Warm ivory", icon: Sun },
  { value: "system", name: "System", icon: Monitor },
] as const;

const DENSITIES = [
  { value: "comfortable", name: "Comfortable", line: "A little more room to breathe.", icon: LayoutGrid },
  { value: "compact", name: "Compact", line: "More of your workspace in view.", icon: List },
] as const;

export function AppearanceTab({ settings, save }: { settings: Settings; save: SaveSettings }) {
  return (
    <>
      <section className="panel">
        <SectionHeading title="Theme" />
        <p className="small-note">Calm, readable, and comfortable throughout the day.</p>
        <div className="theme-options">
          {THEMES.map(({ value, name, icon: Icon }) => {
            const selected = settings.theme === value;
            return (
              <button
                key={value}
                type="button"
                className={`theme-option ${value}${selected ? " selected" : ""}`}
                aria-pressed={selected}
                onClick={() => void save({ theme: value })}
              >
                <span className="theme-preview" aria-hidden="true">
                  <i />
                  <i />
                  <i />
                  <i />
                </span>
                <span className="theme-option-name">
                  <Icon size={13} aria-hidden="true" />
                  {name}
                  {selected ? <Check size={13} aria-hidden="true" className="option-check" /> : null}
                </span>
              </button>
            );
          })}
        </div>
      </section>
      <section className="panel">
        <SectionHeading title="Information density" />
        <div className="density-options">
          {DENSITIES.map(({ value, name, line, icon: Icon }) => {
            const selected = settings.density === value;
            return (
              <button
                key={value}
                type="button"
                className={`density-option${selected ? " selected" : ""}`}
                aria-pressed={selected}
                onClick={() => void save({ density: value })}
              >
                <Icon size={16} aria-hidden="true" />
                <span>
                  <b>{name}</b>
                  <small>{line}</small>
                </span>
                {selected ? <Check size={14} aria-hidden="true" className="option-check" /> : null}
              </button>
            );
          })}
        </div>
      </section>
    </>
  );
}
