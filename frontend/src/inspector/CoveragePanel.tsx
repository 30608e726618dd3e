import { ShieldCheck } from "lucide-react";
import { format_number } from "../lib/format";
import { items, texts, usage_of, type SessionDetail } from "./detail";

export function CoveragePanel({ detail }: { detail: SessionDetail }) {
  const unknown = texts(usage_of(detail.session.usage).unknown_fields);
  return (
    <div className="coverage">
      <div>
        <ShieldCheck size={12} aria-hidden="true" /> <b>Source coverage</b>
      </div>
      {texts(items(detail.coverage)).map((line, index) => (
        <p key={index}>{line}</p>
      ))}
      {texts(detail.session.warnings).map((warning, index) => (
        <p key={`w${index}`} className="warning-note">
          {warning}
        </p>
      ))}
      {unknown.length > 0 ? (
        <p className="warning-note">{`Unknown categories: ${unknown.join(", ")}. Totals are a lower bound.`}</p>
      ) : null}
    </div>
  );
}

export function UsageRow({
  label,
  value,
  colour,
  unknown,
}: {
  label: string;
  value: unknown;
  colour: string;
  unknown: boolean;
}) {
  return (
    <div className="usage-row">
      <i style={{ background: colour }} aria-hidden="true" />
      <span>{label}</span>
      <b>{unknown ? "Unavailable" : format_number(value)}</b>
    </div>
  );
}

export function MiniHeading({ title, aside }: { title: string; aside?: React.ReactNode }) {
  return (
    <div className="mini-heading">
      <span>{title}</span>
      {aside !== undefined ? <span>{aside}</span> : null}
    </div>
  );
}
