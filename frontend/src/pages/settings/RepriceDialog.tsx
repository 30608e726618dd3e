// Confirms re-pricing every indexed event with the current price table.
import { Dialog, DialogFooter } from "../../components/Dialog";

export function RepriceDialog({
  open,
  onClose,
  onConfirm,
}: {
  open: boolean;
  onClose: () => void;
  onConfirm: () => Promise<boolean>;
}) {
  return (
    <Dialog
      open={open}
      onClose={onClose}
      title="Recalculate historical costs?"
      description="Apply your current pricing snapshot and local overrides to all indexed events."
    >
      <div className="dialog-body">
        <p className="small-note">
          This explicitly changes historical API-equivalent estimates and recorded pricing versions. Token counts and
          source files remain unchanged. Export a report first if you need to retain the previous estimates.
        </p>
      </div>
      <DialogFooter onCancel={onClose}>
        <button
          type="button"
          className="button primary"
          onClick={async () => {
            if (await onConfirm()) onClose();
          }}
        >
          Recalculate estimates
        </button>
      </DialogFooter>
    </Dialog>
  );
}
