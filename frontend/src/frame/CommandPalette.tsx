import { ArrowRight, Search } from "lucide-react";
import { Dialog } from "../components/Dialog";
import { ProviderIcon } from "../components/controls";
import type { ShellApi } from "../state/shell-api";
import { list } from "../state/snapshot";
import { palette_entries, type PaletteAction } from "./palette";

export function CommandPalette({ shell }: { shell: ShellApi }) {
  const { open, query } = shell.palette;
  const close = () => shell.set_palette({ open: false });
  const entries = palette_entries(query, {
    paused: shell.paused,
    demo: shell.demo,
    sessions: list(shell.snapshot?.sessions),
  });

  const act = (action: PaletteAction) => {
    close();
    if (action === "export") shell.open_export();
    else if (action === "monitoring") void shell.toggle_monitoring();
    else if (action === "rescan") void shell.run_action("rescan", {}, "Sources rescanned");
    else if (action === "workspace") shell.switch_workspace(!shell.demo);
    else shell.open_source_dialog(null);
  };

  return (
    <Dialog
      open={open}
      onClose={close}
      title="Quick actions"
      description="Navigate your workspace, find a session, or take an action."
    >
      <div className="command-search">
        <Search size={14} aria-hidden="true" />
        <input
          type="text"
          value={query}
          placeholder="Search pages, sessions, and actions…"
          aria-label="Search pages, sessions, and actions"
          onChange={(event) => shell.set_palette({ query: event.target.value })}
        />
        <kbd className="kbd">ESC</kbd>
      </div>
      <div className="command-results">
        {entries.pages.map((page) => (
          <button
            key={page.name}
            type="button"
            onClick={() => {
              close();
              shell.set_page(page.name);
            }}
          >
            <ArrowRight size={13} aria-hidden="true" />
            <span>Go to {page.name}</span>
            <kbd className="kbd">⌘ {page.digit}</kbd>
          </button>
        ))}
        {entries.actions.map((action) => (
          <button key={action.id} type="button" onClick={() => act(action.id)}>
            <ArrowRight size={13} aria-hidden="true" />
            <span>{action.name}</span>
          </button>
        ))}
        {entries.sessions.map((row) => (
          <button
            key={row.id}
            type="button"
            onClick={() => {
              close();
              shell.select_session(row.id);
            }}
          >
            <ProviderIcon provider={row.provider} />
            <span>{String(row.name ?? "")}</span>
            <small>{String(row.project ?? "")}</small>
          </button>
        ))}
      </div>
    </Dialog>
  );
}
