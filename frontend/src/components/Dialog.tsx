import * as RadixDialog from "@radix-ui/react-dialog";
import { X } from "lucide-react";
import { useRef, type ReactNode } from "react";
import { IconButton } from "./controls";
import { ErrorNotice } from "./states";
import { useDialogHold, useSharedError } from "./SharedErrorSlot";

const FIRST_INPUT =
  'input:not([type="checkbox"]):not([type="radio"]):not([type="hidden"]):not([type="button"]):not([type="submit"]), select, textarea';

export const DEFAULT_DESCRIPTION = "Vantle · Local session analytics";

// Where the focus goes when a dialog closes and its opener is gone.
function fallback_focus(): HTMLElement | null {
  return (
    document.querySelector<HTMLElement>(".nav-item.active") ??
    document.querySelector<HTMLElement>(".session-row")
  );
}

export function Dialog({
  open,
  onClose,
  title,
  description = DEFAULT_DESCRIPTION,
  wide = false,
  children,
}: {
  open: boolean;
  onClose: () => void;
  title: string;
  description?: string;
  wide?: boolean;
  children: ReactNode;
}) {
  const slot = useSharedError();
  const opener = useRef<Element | null>(null);
  const content = useRef<HTMLDivElement>(null);
  const was_open = useRef(false);
  useDialogHold(open);

  if (open && !was_open.current) {
    opener.current = document.activeElement;
  }
  was_open.current = open;

  return (
    <RadixDialog.Root open={open} onOpenChange={(next) => (next ? undefined : onClose())}>
      <RadixDialog.Portal>
        <RadixDialog.Overlay className="dialog-overlay" />
        <RadixDialog.Content
          ref={content}
          className={`dialog${wide ? " wide" : ""}`}
          onOpenAutoFocus={(event) => {
            slot.clear_error();
            const first = content.current?.querySelector<HTMLElement>(FIRST_INPUT);
            if (first) {
              event.preventDefault();
              first.focus();
            }
          }}
          onCloseAutoFocus={(event) => {
            event.preventDefault();
            const target = opener.current;
            if (target instanceof HTMLElement && target.isConnected && target !== document.body) {
              target.focus();
            } else {
              fallback_focus()?.focus();
            }
          }}
        >
          {slot.error ? <ErrorNotice error={slot.error} onDismiss={slot.clear_error} /> : null}
          <div className="dialog-heading">
            <div>
              <RadixDialog.Title>{title}</RadixDialog.Title>
              <RadixDialog.Description>{description}</RadixDialog.Description>
            </div>
            <IconButton icon={X} size={17} label="Close dialog" onClick={onClose} />
          </div>
          {children}
        </RadixDialog.Content>
      </RadixDialog.Portal>
    </RadixDialog.Root>
  );
}

// The footer of a dialog: "Cancel", which closes it, then the dialog's own actions.
export function DialogFooter({ onCancel, children }: { onCancel: () => void; children: ReactNode }) {
  return (
    <div className="dialog-footer">
      <button type="button" className="button" onClick={onCancel}>
        Cancel
      </button>
      {children}
    </div>
  );
}
