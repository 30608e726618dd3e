import { createContext, useContext, useMemo, useState, type ReactNode } from "react";
import type { FrontendError } from "../transport/errors";

export interface SharedErrorSlot {
  error: FrontendError | null;
  set_error(error: FrontendError): void;
  clear_error(): void;
}

const SlotContext = createContext<SharedErrorSlot>({
  error: null,
  set_error: () => {},
  clear_error: () => {},
});

export function SharedErrorProvider({ children }: { children: ReactNode }) {
  const [error, set_state] = useState<FrontendError | null>(null);
  const slot = useMemo<SharedErrorSlot>(
    () => ({ error, set_error: set_state, clear_error: () => set_state(null) }),
    [error],
  );
  return <SlotContext.Provider value={slot}>{children}</SlotContext.Provider>;
}

export function useSharedError(): SharedErrorSlot {
  return useContext(SlotContext);
}
