import { Database, Pause, Play, RefreshCw } from "lucide-react";
import { Badge } from "../../components/controls";
import type { SourceRow } from "../../state/snapshot";
import { connected_roots, discovery_line, monitoring_badge } from "./source-helpers";

export function SourceSummary({
  sources,
  busy,
  paused,
  onToggleMonitoring,
  onRescan,
}: {
  sources: SourceRow[];
  busy: boolean;
  paused: boolean;
  onToggleMonitoring: () => void;
  onRescan: () => void;
}) {
  const badge = monitoring_badge(paused, busy);
  const MonitoringIcon = paused ? Play : Pause;
  return (
    <section className="source-summary">
      <span className="source-summary-icon" aria-hidden="true">
        <Database size={18} />
      </span>
      <div className="source-summary-text">
        <h2>{`${connected_roots(sources)} connected roots`}</h2>
        <p>{discovery_line(sources)}</p>
      </div>
      <div className="source-summary-actions">
        <Badge tone={badge.tone}>{badge.text}</Badge>
        <button type="button" className="button small" onClick={onToggleMonitoring}>
          <MonitoringIcon size={12} aria-hidden="true" /> {paused ? "Resume" : "Pause"}
        </button>
        <button type="button" className="button small" disabled={busy} onClick={onRescan}>
          <RefreshCw size={12} aria-hidden="true" className={busy ? "spin" : undefined} /> {busy ? "Scanning…" : "Rescan"}
        </button>
      </div>
    </section>
  );
}
