import { Activity, CircleDollarSign, Gauge, Zap } from "lucide-react";
import { MetricCard } from "../../components/MetricCard";
import { cost_note, format_compact, format_cost, format_number } from "../../lib/format";
import type { ShellApi } from "../../state/shell-api";
import { numeric } from "./workspace-helpers";

export function WorkspaceMetrics({ shell }: { shell: ShellApi }) {
  const snapshot = shell.snapshot;
  const today = snapshot?.today ?? null;
  const projects = Array.isArray(snapshot?.projects) ? snapshot.projects.length : 0;
  const unpriced = numeric(today?.unpriced_tokens) === numeric(today?.total) && numeric(today?.total) > 0;
  const dash = "—";
  return (
    <section className="metrics-strip" aria-label="Session metrics">
      <MetricCard
        icon={Activity}
        label="Active sessions"
        live
        value={snapshot ? format_number(snapshot.active_sessions) : dash}
        note={shell.paused ? "Monitoring paused" : `Across ${projects} projects`}
      />
      <MetricCard
        icon={Zap}
        label="Tokens today"
        value={snapshot ? format_compact(today?.total) : dash}
        note={
          snapshot
            ? `${format_compact(today?.input)} input · ${format_compact(today?.output)} output`
            : "Waiting for the local index"
        }
      />
      <MetricCard
        icon={CircleDollarSign}
        label="Estimated cost today"
        accent
        value={snapshot ? (unpriced ? "Unpriced" : format_cost(today)) : dash}
        note={snapshot ? cost_note(today, "API equivalent · not a bill") : "API equivalent · not a bill"}
      />
      <MetricCard
        icon={Gauge}
        label="Recent token rate"
        value={snapshot ? format_compact(snapshot.recent_rate) : dash}
        suffix={snapshot ? "/ min" : undefined}
        note="Observed in the last 5 minutes"
      />
    </section>
  );
}
