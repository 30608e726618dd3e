// The Sources page: the log sources the index reads, their health, and the index's upkeep.
import { FolderOpen, Plus } from "lucide-react";
import { useState } from "react";
import { PageHeading } from "../../components/PageHeading";
import { EmptyState } from "../../components/states";
import { rows } from "../../state/report-rows";
import type { SourceRow } from "../../state/snapshot";
import type { SourcesPageProps } from "../props";
import { IndexMaintenance, RebuildDialog } from "./IndexMaintenance";
import { SourceCard } from "./SourceCard";
import { SourceInfoCards } from "./SourceInfoCards";
import { SourceSummary } from "./SourceSummary";
import { backup_of, toggle_request } from "./source-helpers";
import "./sources.css";

export function SourcesPage({
  snapshot,
  run_action,
  busy,
  open_source_dialog,
  switch_workspace,
  demo,
  paused,
  toggle_monitoring,
}: SourcesPageProps) {
  const [rebuild_open, set_rebuild_open] = useState(false);
  const [preserved, set_preserved] = useState("");
  const sources = rows<SourceRow>(snapshot?.sources);

  const add = (text: string) => (
    <button type="button" className="button primary" onClick={() => open_source_dialog(null)}>
      <Plus size={13} aria-hidden="true" /> {text}
    </button>
  );
  const rebuild = async () => {
    const result = await run_action("rescan", { rebuild: true }, "Local index rebuilt");
    if (result === undefined) return;
    set_rebuild_open(false);
    const backup = backup_of(result);
    if (backup !== "") set_preserved(backup);
  };

  return (
    <div className="standard-page">
      <PageHeading
        kicker="YOUR DATA, ON YOUR DEVICE"
        title="Sources"
        line="Connect your coding tools. Keep everything local."
        actions={add("Add source")}
      />
      <SourceSummary
        sources={sources}
        busy={busy}
        paused={paused}
        onToggleMonitoring={() => void toggle_monitoring()}
        onRescan={() => void run_action("rescan", {}, "Source scan complete")}
      />
      {sources.length > 0 ? (
        <div className="source-list">
          {sources.map((source, index) => (
            <SourceCard
              key={`${source.id}-${index}`}
              source={source}
              onToggle={() => void run_action("source_save", toggle_request(source))}
              onConfigure={() => open_source_dialog(source)}
              onRemove={() =>
                void run_action("source_remove", { id: source.id }, "Source removed. Original logs are unchanged.")
              }
            />
          ))}
        </div>
      ) : (
        <div className="panel">
          <EmptyState
            icon={FolderOpen}
            title="Connect your first source"
            description="Vantle looks for Claude Code and Codex logs in their standard locations. Add a custom directory or import a JSONL file to get started."
            actions={add("Add a source")}
          />
        </div>
      )}
      <SourceInfoCards demo={demo} onSwitchWorkspace={switch_workspace} />
      <IndexMaintenance onRebuild={() => set_rebuild_open(true)} />
      {preserved !== "" ? (
        <p className="small-note source-preserved">
          Preserved index: <code className="break-all">{preserved}</code>
        </p>
      ) : null}
      <RebuildDialog open={rebuild_open} busy={busy} onClose={() => set_rebuild_open(false)} onConfirm={() => void rebuild()} />
    </div>
  );
}
