import { ErrorNotice } from "../components/states";
import { useSharedError } from "../components/SharedErrorSlot";
import { normalize_error, type FrontendError } from "../transport/errors";
import { dispatch_request, in_desktop_shell, request_restore } from "../transport/transport";
import type { ShellApi } from "../state/shell-api";

type Recovery = "retry" | "preserve" | "restore";

function backup_of(answer: unknown): string | null {
  const backup = (answer as { backup?: unknown } | null)?.backup;
  return typeof backup === "string" && backup !== "" ? backup : null;
}

export function RecoveryScreen({ shell, error }: { shell: ShellApi; error: FrontendError }) {
  const slot = useSharedError();

  const recover = async (action: Recovery) => {
    const focused = document.activeElement;
    shell.begin_busy();
    slot.clear_error();
    try {
      if (action === "restore") {
        const answer = await request_restore();
        if (answer?.restored !== true) return;
        shell.set_recovery_copy(backup_of(answer) ?? "");
      } else {
        const answer = await dispatch_request(action === "retry" ? "index_retry" : "index_preserve", {}, false);
        const backup = backup_of(answer);
        if (backup !== null) shell.set_recovery_copy(backup);
      }
      await shell.load_snapshot(true);
    } catch (failure) {
      slot.set_error(normalize_error(failure));
    } finally {
      shell.end_busy();
      requestAnimationFrame(() => {
        if (focused instanceof HTMLElement && focused.isConnected) focused.focus();
      });
    }
  };

  return (
    <div className="recovery-screen">
      <img src="/vantle.svg" alt="" />
      <h1>Open your local index</h1>
      <ErrorNotice error={error} />
      {slot.error ? <ErrorNotice error={slot.error} onDismiss={slot.clear_error} /> : null}
      <p>
        Your existing database and local notes remain on this device. Recovery never creates an empty replacement
        index.
      </p>
      <div className="empty-actions">
        <button type="button" className="button primary" disabled={shell.busy} onClick={() => void recover("retry")}>
          Retry opening index
        </button>
        <button type="button" className="button" disabled={shell.busy} onClick={() => void recover("preserve")}>
          Preserve recovery copy
        </button>
        {in_desktop_shell ? (
          <button type="button" className="button" disabled={shell.busy} onClick={() => void recover("restore")}>
            Select backup to restore…
          </button>
        ) : null}
        <button type="button" className="button" onClick={() => shell.switch_workspace(true)}>
          Explore demo workspace
        </button>
      </div>
      <p className="small-note">
        Restoring validates the selected backup and preserves the current database, sidecars, and notification
        metadata first. Notes added after that backup remain in the recovery copy.
      </p>
      {shell.recovery_copy !== "" ? (
        <p className="small-note" role="status">
          Recovery copy saved: <span className="mono break-all">{shell.recovery_copy}</span>
        </p>
      ) : null}
    </div>
  );
}
