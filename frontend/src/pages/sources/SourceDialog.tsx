// The source dialog's place in the frame; its form arrives with the Sources page.
import { Dialog } from "../../components/Dialog";
import type { SourceRow } from "../../state/snapshot";
import type { ShellApi } from "../../state/shell-api";

export interface SourceDialogProps {
  open: boolean;
  source: SourceRow | null;
  demo: boolean;
  onClose: () => void;
  run_action: ShellApi["run_action"];
  show_toast: (text: string) => void;
}

export function SourceDialog({ open, source, onClose }: SourceDialogProps) {
  return (
    <Dialog
      open={open}
      onClose={onClose}
      title={source ? "Configure source" : "Add a source"}
      description="Connect a local directory or JSONL usage file."
    >
      <div className="dialog-body" />
    </Dialog>
  );
}
