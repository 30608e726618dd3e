import { CompactMonitor } from "./compact/CompactMonitor";
import { is_compact_mode } from "./compact/compact-rows";
import { Frame } from "./frame/Frame";
import { RecoveryScreen } from "./recovery/RecoveryScreen";
import { useShellState } from "./state/useShellState";

const compact_mode = typeof window !== "undefined" && is_compact_mode(window.location.search);

export function AppShell() {
  const shell = useShellState();
  if (!shell.snapshot && shell.snapshot_error) {
    return <RecoveryScreen shell={shell} error={shell.snapshot_error} />;
  }
  if (compact_mode && shell.snapshot) {
    return <CompactMonitor shell={shell} snapshot={shell.snapshot} />;
  }
  return <Frame shell={shell} />;
}
