import { RefreshCw } from "lucide-react";
import { Dialog, DialogFooter } from "../../components/Dialog";

export function IndexMaintenance({ onRebuild }: { onRebuild: () => void }) {
  return (
    <section className="panel index-maintenance">
      <div>
        <h3>Rebuild local index</h3>
        <p>
          Re-read configured sources and recalculate derived usage. Your annotations, settings, and original logs are
          preserved.
        </p>
      </div>
      <button type="button" className="button" onClick={onRebuild}>
        <RefreshCw size={12} aria-hidden="true" /> Rebuild index
      </button>
    </section>
  );
}

export function RebuildDialog({
  open,
  busy,
  onClose,
  onConfirm,
}: {
  open: boolean;
  busy: boolean;
  onClose: () => void;
  onConfirm: () => void;
}) {
  return (
    <Dialog
      open={open}
      onClose={onClose}
      title="Rebuild the local index?"
      description="Vantle will re-read all configured roots. Source logs are never modified."
    >
      <div className="dialog-body">
        <p className="small-note">
          Use this to recover a damaged derived index or apply parser changes. Local notes, labels, sources, prices,
          budgets, preferences, and existing observations are kept. A SQLite backup is saved before the rebuild; it stops
          if a source is unavailable. Large histories may take a moment.
        </p>
      </div>
      <DialogFooter onCancel={onClose}>
        <button type="button" className="button primary" disabled={busy} onClick={onConfirm}>
          Rebuild index
        </button>
      </DialogFooter>
    </Dialog>
  );
}
