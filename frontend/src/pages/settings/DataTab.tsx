// Data & exports: sources, the demo workspace, retention, export defaults and the shortcuts.
import { ArrowRight, Download } from "lucide-react";
import type { FormEvent } from "react";
import { Field, SectionHeading, SettingToggle } from "../../components/controls";
import { list, type Snapshot } from "../../state/snapshot";
import type { SaveSettings } from "./SettingsPage";
import { SHORTCUTS } from "./settings-helpers";

export function DataTab({
  snapshot,
  demo,
  save,
  retention,
  show_sources,
  switch_workspace,
  open_export,
}: {
  snapshot: Snapshot;
  demo: boolean;
  save: SaveSettings;
  retention: [string, (text: string) => void];
  show_sources: () => void;
  switch_workspace: () => void;
  open_export: () => void;
}) {
  const settings = snapshot.settings ?? {};
  const [days, set_days] = retention;
  const submit = (event: FormEvent) => {
    event.preventDefault();
    void save({ retention_days: Number(days) });
  };
  return (
    <>
      <section className="panel">
        <SectionHeading title="Your local data" />
        <div className="setting-row">
          <div>
            <strong>Configured sources</strong>
            <p>{`${list(snapshot.sources).length} roots · Claude Code and Codex`}</p>
          </div>
          <button type="button" className="button small" onClick={show_sources}>
            Manage sources <ArrowRight size={12} aria-hidden="true" />
          </button>
        </div>
        <SettingToggle
          label="Demo workspace"
          description="A separate local database of deterministic sample sessions."
          value={demo}
          onChange={() => switch_workspace()}
        />
        <form className="settings-form retention-form" onSubmit={submit}>
          <Field
            label="Metadata retention (days)"
            hint="Applied to indexed usage metadata; original source logs are preserved."
          >
            <input
              type="number"
              required
              min="1"
              max="36500"
              step="1"
              value={days}
              onChange={(event) => set_days(event.target.value)}
            />
          </Field>
          <div>
            <button type="submit" className="button small">
              Save retention
            </button>
          </div>
        </form>
      </section>
      <section className="panel">
        <SectionHeading title="Export defaults" />
        <SettingToggle
          label="Redact local paths"
          description="Hide your local directory structure in CSV and JSON exports."
          value={settings.redact_paths === true}
          onChange={(next) => void save({ redact_paths: next })}
        />
        <SettingToggle
          label="Redact custom labels"
          description="Hide your personal profile, project, and session aliases."
          value={settings.redact_labels === true}
          onChange={(next) => void save({ redact_labels: next })}
        />
        <div className="export-defaults-actions">
          <button type="button" className="button small" onClick={open_export}>
            <Download size={12} aria-hidden="true" /> Export current view
          </button>
        </div>
      </section>
      <section className="panel">
        <SectionHeading title="Keyboard shortcuts" />
        <div className="shortcut-list">
          {SHORTCUTS.map(([action, keys]) => (
            <div key={action}>
              <span>{action}</span>
              <span className="kbd">{keys}</span>
            </div>
          ))}
        </div>
      </section>
    </>
  );
}
