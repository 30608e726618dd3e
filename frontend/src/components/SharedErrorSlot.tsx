import { createContext, useCallback, useContext, useEffect, useMemo, useState, type ReactNode } from "react";
import type { FrontendError } from "../transport/errors";

// The one place a failed request's error is shown: inside the open dialog while one is open,
// else under the top bar.
export interface SharedErrorSlot {
  error: FrontendError | null;
  // Whether a dialog is open and so shows the error in place of the window.
  in_dialog: boolean;
  set_error(error: FrontendError): void;
  clear_error(): void;
  // Counts an open dialog; the returned function uncounts it.
  hold_dialog(): () => void;
}

const SlotContext = createContext<SharedErrorSlot>({
  error: null,
  in_dialog: false,
  set_error: () => {},
  clear_error: () => {},
  hold_dialog: () => () => {},
});

export function SharedErrorProvider({ children }: { children: ReactNode }) {
  const [error, set_state] = useState<FrontendError | null>(null);
  const [open_dialogs, set_open_dialogs] = useState(0);
  const hold_dialog = useCallback(() => {
    set_open_dialogs((count) => count + 1);
    return () => set_open_dialogs((count) => count - 1);
  }, []);
  const slot = useMemo<SharedErrorSlot>(
    () => ({
      error,
      in_dialog: open_dialogs > 0,
      set_error: set_state,
      clear_error: () => set_state(null),
      hold_dialog,
    }),
    [error, open_dialogs, hold_dialog],
  );
  return <SlotContext.Provider value={slot}>{children}</SlotContext.Provider>;
}

// Counts the calling dialog as open while `open` holds.
export function useDialogHold(open: boolean) {
  const { hold_dialog } = useContext(SlotContext);
  useEffect(() => (open ? hold_dialog() : undefined), [open, hold_dialog]);
}

export function useSharedError(): SharedErrorSlot {
  return useContext(SlotContext);
}
