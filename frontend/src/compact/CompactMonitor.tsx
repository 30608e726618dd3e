import { Pause, Play } from "lucide-react";
import { Badge, IconButton, ProviderIcon, StatePill } from "../components/controls";
import { format_compact, format_cost, format_relative } from "../lib/format";
import type { ShellApi } from "../state/shell-api";
import { last_read_time, list, type Snapshot } from "../state/snapshot";
import { compact_sessions, limit_line } from "./compact-rows";

export function CompactMonitor({ shell, snapshot }: { shell: ShellApi; snapshot: Snapshot }) {
  const rows = compact_sessions(list(snapshot.sessions));
  return (
    <div className="compact-monitor">
      <div className="compact-brand">
        <img src="/vantle.svg" alt="" />
        <strong>Vantle</strong>
        <Badge tone="mint">{shell.paused ? "Paused" : "Live"}</Badge>
        <IconButton
          icon={shell.paused ? Play : Pause}
          label={shell.paused ? "Resume monitoring" : "Pause monitoring"}
          onClick={() => void shell.toggle_monitoring()}
        />
      </div>
      {shell.demo ? <div className="compact-demo">DEMO DATA</div> : null}
      <div className="compact-totals">
        <div>
          <small>TOKENS TODAY</small>
          <strong>{format_compact(snapshot.today?.total)}</strong>
        </div>
        <div>
          <small>API ESTIMATE</small>
          <strong>{format_cost(snapshot.today)}</strong>
        </div>
        <div>
          <small>TOKENS / MIN</small>
          <strong>{format_compact(snapshot.recent_rate)}</strong>
        </div>
      </div>
      <div className="compact-sessions">
        {rows.map((row) => (
          <div key={row.id} className="compact-session">
            <ProviderIcon provider={row.provider} />
            <span>
              <span>{String(row.name ?? "")}</span>
              <small>{String(row.project ?? "")}</small>
            </span>
            <b>{format_compact(row.usage?.total)}</b>
            <StatePill state={row.state} />
          </div>
        ))}
      </div>
      {list(snapshot.limits).map((limit, index) => (
        <div key={index} className="compact-limit">
          {limit_line(limit)}
        </div>
      ))}
      <footer>
        <span className="live-dot" aria-hidden="true" />
        {shell.paused ? "Monitoring paused" : `Local monitoring · ${format_relative(last_read_time(snapshot))}`}
      </footer>
    </div>
  );
}
