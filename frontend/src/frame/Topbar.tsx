import { ChevronRight, Download, Minimize2, Pause, Play, RefreshCw } from "lucide-react";
import { Badge, IconButton } from "../components/controls";
import { error_text } from "../transport/errors";
import { in_desktop_shell, open_compact_monitor } from "../transport/transport";
import type { ShellApi } from "../state/shell-api";

export function monitor_text(paused: boolean, snapshot_error_text: string): string {
  if (paused) return "Monitoring paused";
  if (snapshot_error_text !== "") return "Connection issue";
  return "Monitoring locally";
}

export function Topbar({ shell }: { shell: ShellApi }) {
  return (
    <header className="topbar">
      <div className="breadcrumbs">
        <span>Workspace</span>
        <ChevronRight size={13} aria-hidden="true" />
        <strong>{shell.page}</strong>
        {shell.demo ? <Badge tone="amber">Demo</Badge> : null}
      </div>
      <div className="topbar-actions">
        <span className={`monitor-status${shell.paused ? " paused" : ""}`}>
          <i aria-hidden="true" />
          {monitor_text(shell.paused, shell.snapshot_error_text)}
        </span>
        <span className="top-divider" aria-hidden="true" />
        <IconButton
          icon={shell.paused ? Play : Pause}
          label={shell.paused ? "Resume monitoring" : "Pause monitoring"}
          onClick={() => void shell.toggle_monitoring()}
        />
        <IconButton
          icon={RefreshCw}
          label="Refresh indexed data"
          spin={shell.busy}
          disabled={shell.busy}
          onClick={() => void shell.run_action("rescan", {}, "Sources rescanned")}
        />
        {in_desktop_shell ? (
          <IconButton
            icon={Minimize2}
            label="Open compact monitor"
            onClick={() => {
              open_compact_monitor().catch((failure: unknown) => shell.show_toast(error_text(failure)));
            }}
          />
        ) : null}
        <button type="button" className="button subtle export-top" onClick={() => shell.open_export()}>
          <Download size={13} aria-hidden="true" />
          Export
        </button>
      </div>
    </header>
  );
}
