import { X } from "lucide-react";
import { useEffect, useState } from "react";
import { Field, FilterSelect, IconButton } from "../../components/controls";
import type { Filter } from "../../lib/filters";
import type { ShellApi } from "../../state/shell-api";
import type { SessionRow } from "../../state/snapshot";
import { model_choices, number_field, profile_choices, project_choices } from "./workspace-helpers";

const PROVIDERS: [string, string][] = [
  ["claude", "Claude Code"],
  ["codex", "Codex"],
];
const STATES: [string, string][] = [
  ["active", "Active"],
  ["idle", "Idle"],
  ["completed", "Completed"],
];

const text_of = (value: unknown) => (typeof value === "string" ? value : "");

export function SessionFilters({ shell, rows }: { shell: ShellApi; rows: readonly SessionRow[] }) {
  const { filter, update_filter } = shell;
  const search = text_of(filter.search);
  return (
    <>
      <div className="session-filters">
        <div className="search-input">
          <input
            type="search"
            aria-label="Search sessions"
            placeholder="Search sessions, projects, or tags…"
            value={search}
            onChange={(event) => update_filter({ search: event.target.value })}
          />
          {search !== "" ? (
            <IconButton icon={X} label="Clear search" onClick={() => update_filter({ search: "" })} />
          ) : (
            <span className="kbd" aria-hidden="true">
              ⌕
            </span>
          )}
        </div>
        <FilterSelect
          name="provider"
          value={text_of(filter.provider)}
          onChange={(value) => update_filter({ provider: value })}
          options={PROVIDERS}
        />
        <FilterSelect
          name="project"
          value={text_of(filter.project)}
          onChange={(value) => update_filter({ project: value })}
          options={project_choices(shell.snapshot)}
        />
        <FilterSelect
          name="state"
          value={text_of(filter.state)}
          onChange={(value) => update_filter({ state: value })}
          options={STATES}
        />
      </div>
      {shell.advanced_filters_open ? <AdvancedFilters shell={shell} rows={rows} /> : null}
    </>
  );
}

function AdvancedFilters({ shell, rows }: { shell: ShellApi; rows: readonly SessionRow[] }) {
  const { filter, update_filter } = shell;
  return (
    <div className="advanced-filters" aria-label="Advanced filters" role="group">
      <FilterSelect
        name="profile"
        value={text_of(filter.profile)}
        onChange={(value) => update_filter({ profile: value })}
        options={profile_choices(shell.snapshot)}
      />
      <FilterSelect
        name="model"
        value={text_of(filter.model)}
        onChange={(value) => update_filter({ model: value })}
        options={model_choices(rows)}
      />
      <Field label="From">
        <input
          type="date"
          value={text_of(filter.from).slice(0, 10)}
          onChange={(event) => update_filter({ from: event.target.value || undefined, period: undefined })}
        />
      </Field>
      <Field label="Through">
        <input
          type="date"
          value={text_of(filter.to).slice(0, 10)}
          onChange={(event) => update_filter({ to: event.target.value || undefined, period: undefined })}
        />
      </Field>
      <Field label="Tag">
        <input
          type="text"
          placeholder="Any tag"
          value={text_of(filter.tag)}
          onChange={(event) => update_filter({ tag: event.target.value })}
        />
      </Field>
      <BoundField label="Min. tokens" name="min_tokens" placeholder="0" step="1" filter={filter} update={update_filter} />
      <BoundField label="Max. tokens" name="max_tokens" placeholder="No limit" step="1" filter={filter} update={update_filter} />
      <BoundField label="Min. cost ($)" name="min_cost" placeholder="0.00" step="0.01" filter={filter} update={update_filter} />
      <BoundField label="Max. cost ($)" name="max_cost" placeholder="No limit" step="0.01" filter={filter} update={update_filter} />
      <label className="check-label">
        <input
          type="checkbox"
          checked={filter.pinned === true}
          onChange={(event) => update_filter({ pinned: event.target.checked })}
        />
        Pinned only
      </label>
    </div>
  );
}

// A number bound keeps what the user typed while the filter holds only what reads as a bound.
function BoundField({
  label,
  name,
  placeholder,
  step,
  filter,
  update,
}: {
  label: string;
  name: string;
  placeholder: string;
  step: string;
  filter: Filter;
  update: (change: Filter) => void;
}) {
  const stored = typeof filter[name] === "number" ? String(filter[name]) : "";
  const [draft, set_draft] = useState(stored);
  useEffect(() => {
    set_draft((current) => (number_field(current) === number_field(stored) ? current : stored));
  }, [stored]);
  return (
    <Field label={label}>
      <input
        type="number"
        min="0"
        step={step}
        inputMode="decimal"
        placeholder={placeholder}
        value={draft}
        onChange={(event) => {
          set_draft(event.target.value);
          update({ [name]: number_field(event.target.value) });
        }}
      />
    </Field>
  );
}
