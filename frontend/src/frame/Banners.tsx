import { AlertTriangle, ArrowRight, Sparkles } from "lucide-react";
import { ErrorNotice } from "../components/states";
import { useSharedError } from "../components/SharedErrorSlot";
import type { ShellApi } from "../state/shell-api";

export function Banners({ shell }: { shell: ShellApi }) {
  const slot = useSharedError();
  return (
    <>
      {shell.demo ? (
        <div className="demo-banner">
          <Sparkles size={13} aria-hidden="true" />
          <strong>Demo workspace</strong>
          <span>Explore sample sessions. Your local index is separate.</span>
          <button type="button" className="text-button" onClick={() => shell.switch_workspace(false)}>
            Return to my data <ArrowRight size={12} aria-hidden="true" />
          </button>
        </div>
      ) : null}
      {slot.error && !slot.in_dialog ? <ErrorNotice error={slot.error} onDismiss={slot.clear_error} /> : null}
      {shell.recovery_copy !== "" ? (
        <p className="small-note recovery-note" role="status">
          Recovery copy saved: <span className="mono break-all">{shell.recovery_copy}</span>
        </p>
      ) : null}
      {shell.snapshot_error_text !== "" ? (
        <div className="error-banner" role="alert">
          <AlertTriangle size={14} aria-hidden="true" />
          <span>
            <strong>Index needs attention.</strong> {shell.snapshot_error_text}
          </span>
          <button type="button" className="button small" onClick={() => void shell.load_snapshot(true)}>
            Retry
          </button>
          <button type="button" className="button small" onClick={() => shell.set_page("Sources")}>
            Source diagnostics
          </button>
        </div>
      ) : null}
    </>
  );
}
