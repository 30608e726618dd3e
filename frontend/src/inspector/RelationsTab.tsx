import { ArrowRight, GitBranch, Layers } from "lucide-react";
import { Badge, ProviderIcon } from "../components/controls";
import { format_compact } from "../lib/format";
import { text } from "../state/snapshot";
import { MiniHeading } from "./CoveragePanel";
import { items, usage_of, type SessionDetail } from "./detail";

export function RelationsTab({ detail, open }: { detail: SessionDetail; open: (id: string) => void }) {
  const session = detail.session;
  const relationships = items(detail.relationships).filter((entry) => typeof entry?.id === "string");
  const own = usage_of(session.usage).total;
  return (
    <>
      <MiniHeading title="Session relationships" />
      <div className="own-combined">
        <div>
          <span className="eyebrow">OWN TOKENS</span>
          <strong>{format_compact(own)}</strong>
        </div>
        <ArrowRight size={13} aria-hidden="true" />
        <div>
          <span className="eyebrow">WITH DESCENDANTS</span>
          <strong>{format_compact(usage_of(session.combined_usage).total)}</strong>
        </div>
      </div>
      <div className="relationship current">
        <ProviderIcon provider={session.provider} />
        <div>
          <b>{text(session.name) || session.id.slice(0, 24)}</b>
          <small>{`Selected session · ${format_compact(own)} tokens`}</small>
        </div>
        <Badge tone="amber">You are here</Badge>
      </div>
      {relationships.map((entry) => (
        <button key={entry.id} type="button" className="relationship" onClick={() => open(entry.id)}>
          <GitBranch size={13} aria-hidden="true" />
          <div>
            <b>{text(entry.name) || entry.id.slice(0, 24)}</b>
            <small>
              {`${entry.id === session.parent_id ? "Parent session" : "Related / subagent"} · ${format_compact(usage_of(entry.usage).total)} tokens`}
            </small>
          </div>
        </button>
      ))}
      {relationships.length === 0 ? (
        <p className="small-note">No parent or subagent relationships were identified in the available metadata.</p>
      ) : null}
      <div className="info-box">
        <Layers size={13} aria-hidden="true" />
        <span>Combined usage includes this session and identified descendants. Global totals count each canonical event once.</span>
      </div>
    </>
  );
}
