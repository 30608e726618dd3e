import { CircleAlert, Pencil, ShieldCheck, Trash2 } from "lucide-react";
import { Badge, ProviderIcon } from "../../components/controls";
import { format_number, format_relative, provider_label } from "../../lib/format";
import type { SourceRow } from "../../state/snapshot";
import { SourceDiagnostics } from "./SourceDiagnostics";
import { exclusions_note, status_badge } from "./source-helpers";

const COUNTS = [
  ["Files", "files"],
  ["Recognized", "recognized"],
  ["Ignored", "ignored"],
  ["Warnings", "warnings"],
] as const;

const text = (value: unknown) => (typeof value === "string" ? value : "");

export function SourceCard({
  source,
  onToggle,
  onConfigure,
  onRemove,
}: {
  source: SourceRow;
  onToggle: () => void;
  onConfigure: () => void;
  onRemove: () => void;
}) {
  const enabled = source.enabled === true;
  const status = status_badge(source);
  const label = text(source.label);
  const provider = text(source.provider);
  const message = text(source.message);
  const backup = text(source.recovery_backup);
  const excluded = exclusions_note(source);
  return (
    <article className={`panel source-card${enabled ? "" : " disabled"}`}>
      <div className="source-card-heading">
        <span className={`source-provider ${provider}`.trim()} aria-hidden="true">
          <ProviderIcon provider={provider} />
        </span>
        <div className="source-title">
          <h3>
            <span>{label}</span>
            <Badge>{provider_label(provider)}</Badge>
          </h3>
          <p className="mono source-path break-all">{text(source.path)}</p>
        </div>
        <Badge tone={status.tone}>{status.text}</Badge>
        <button
          type="button"
          role="switch"
          aria-checked={enabled}
          aria-label={`Enable ${label}`}
          className={`toggle${enabled ? " on" : ""}`}
          onClick={onToggle}
        >
          <i aria-hidden="true" />
        </button>
      </div>
      <div className="source-stats">
        {COUNTS.map(([caption, key]) => (
          <div key={key}>
            <strong>{format_number(source[key])}</strong>
            <small>{caption}</small>
          </div>
        ))}
        <div>
          <strong>{format_relative(text(source.last_read))}</strong>
          <small>Last successful read</small>
        </div>
        <div>
          <strong>{format_relative(text(source.last_activity))}</strong>
          <small>Last activity</small>
        </div>
      </div>
      {message !== "" ? (
        <p className="source-message">
          <CircleAlert size={13} aria-hidden="true" />
          <span>{message}</span>
        </p>
      ) : null}
      {backup !== "" ? (
        <p className="small-note">
          Source reselected; indexed history and notes retained. Preserved index: <code className="break-all">{backup}</code>
        </p>
      ) : null}
      <SourceDiagnostics source={source} />
      {excluded !== null ? <p className="small-note">{excluded}</p> : null}
      <div className="source-card-footer">
        <span className="muted">
          <ShieldCheck size={12} aria-hidden="true" /> Read-only source
        </span>
        <span>
          <button type="button" className="text-button" onClick={onConfigure}>
            <Pencil size={12} aria-hidden="true" /> Configure
          </button>
          <button type="button" className="text-button" onClick={onRemove}>
            <Trash2 size={12} aria-hidden="true" /> Remove
          </button>
        </span>
      </div>
    </article>
  );
}
