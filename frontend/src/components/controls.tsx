// Small shared controls: buttons, badges, pills, headings, fields and switches.
import type { LucideIcon } from "lucide-react";
import { ChevronDown, Command, Sparkles } from "lucide-react";
import type { ReactNode } from "react";

export function IconButton({
  icon: Icon,
  label,
  onClick,
  className = "",
  disabled = false,
  size = 15,
  spin = false,
}: {
  icon: LucideIcon;
  label: string;
  onClick?: () => void;
  className?: string;
  disabled?: boolean;
  size?: number;
  spin?: boolean;
}) {
  return (
    <button
      type="button"
      className={`icon-button ${className}`.trim()}
      aria-label={label}
      title={label}
      onClick={onClick}
      disabled={disabled}
    >
      <Icon size={size} aria-hidden="true" className={spin ? "spin" : undefined} />
    </button>
  );
}

export type Tone = "neutral" | "mint" | "amber";

export function Badge({ children, tone = "neutral" }: { children: ReactNode; tone?: Tone }) {
  return <span className={`badge ${tone}`}>{children}</span>;
}

export function ProviderIcon({ provider }: { provider: string | null | undefined }) {
  const name = provider ?? "";
  return (
    <span className={`provider-icon ${name}`.trim()} aria-hidden="true">
      {name === "claude" ? <Sparkles size={14} /> : <Command size={13} />}
    </span>
  );
}

export function StatePill({ state }: { state: string | null | undefined }) {
  const text = state === "active" ? "Active" : state === "completed" ? "Completed" : "Idle";
  const tone = state === "active" || state === "completed" ? state : "idle";
  return (
    <span className={`state ${tone}`}>
      <i aria-hidden="true" />
      {text}
    </span>
  );
}

export function Field({ label, hint, children }: { label: string; hint?: string; children: ReactNode }) {
  return (
    <label className="field">
      <span>{label}</span>
      {children}
      {hint ? <small>{hint}</small> : null}
    </label>
  );
}

export function SettingToggle({
  value,
  onChange,
  label,
  description,
  disabled = false,
}: {
  value: boolean;
  onChange: (next: boolean) => void;
  label: string;
  description?: string;
  disabled?: boolean;
}) {
  return (
    <div className="setting-row">
      <div>
        <strong>{label}</strong>
        {description ? <p>{description}</p> : null}
      </div>
      <button
        type="button"
        role="switch"
        aria-checked={value}
        aria-label={label}
        className={`toggle${value ? " on" : ""}`}
        disabled={disabled}
        onClick={() => onChange(!value)}
      >
        <i aria-hidden="true" />
      </button>
    </div>
  );
}

export function SectionHeading({
  eyebrow,
  title,
  actions,
}: {
  eyebrow?: string;
  title: string;
  actions?: ReactNode;
}) {
  return (
    <div className="section-heading">
      <div>
        {eyebrow ? <div className="eyebrow">{eyebrow}</div> : null}
        <h2>{title}</h2>
      </div>
      {actions ? <div>{actions}</div> : null}
    </div>
  );
}

export function FilterSelect({
  name,
  value,
  onChange,
  options,
}: {
  name: string;
  value: string;
  onChange: (value: string) => void;
  options: [string, string][];
}) {
  const all = name === "state" ? "All states" : `All ${name}s`;
  return (
    <span className="filter-select">
      <select aria-label={`Filter by ${name}`} value={value} onChange={(event) => onChange(event.target.value)}>
        <option value="">{all}</option>
        {options.map(([option, text]) => (
          <option key={option} value={option}>
            {text}
          </option>
        ))}
      </select>
      <ChevronDown size={12} aria-hidden="true" />
    </span>
  );
}
