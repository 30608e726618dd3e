import { Dialog } from "../components/Dialog";
import type { ShellApi } from "../state/shell-api";

export const HELP_PARAGRAPHS = [
  "Configure Claude Code or Codex logs in Sources. Use Configure to reselect a missing folder or file, Scan to retry reads, and file/line diagnostics to find malformed JSONL.",
  "Search and filter history in Sessions. Tab to a session, press Enter to inspect it, and use ↑ / ↓, Home / End or Page Up / Page Down to move through the list. Use the paging buttons to load more history.",
  "Charts with actions also provide selectors and buttons. Date filters use your reporting timezone. Export includes the current filters; cancelling the native dialog keeps the report ready.",
  "⌘ / Ctrl , opens Settings. ⌘ / Ctrl 1–8 changes pages; K opens quick actions; E exports. Escape closes dialogs and returns focus to the opening control.",
  "Rebuild preserves a SQLite backup before re-reading logs. Notes, local model rates, budgets, and previous observations are retained. A corrupt index opens recovery; restore a known-good backup after preserving the original.",
];

export function HelpDialog({ shell }: { shell: ShellApi }) {
  const close = () => shell.set_help_open(false);
  return (
    <Dialog
      open={shell.help_open}
      onClose={close}
      title="Vantle Help"
      description="Read-only local usage accounting and keyboard navigation."
    >
      <div className="dialog-body help-body">
        {HELP_PARAGRAPHS.map((paragraph) => (
          <p key={paragraph.slice(0, 24)}>{paragraph}</p>
        ))}
        <div>
          <button
            type="button"
            className="button"
            onClick={() => {
              close();
              shell.set_page("Sources");
            }}
          >
            Open source diagnostics
          </button>
        </div>
      </div>
    </Dialog>
  );
}
