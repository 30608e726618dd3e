import { Download, ShieldCheck } from "lucide-react";
import { useRef } from "react";
import { Dialog, DialogFooter } from "../components/Dialog";
import { Field, SettingToggle } from "../components/controls";
import { useSharedError } from "../components/SharedErrorSlot";
import { request_filter } from "../lib/filters";
import { normalize_error } from "../transport/errors";
import { deliver_export, dispatch_request, type ExportResult } from "../transport/transport";
import type { ShellApi } from "../state/shell-api";

export const EXPORT_CANCELLED = "Export cancelled. You can choose a destination when ready.";

export function ExportDialog({ shell }: { shell: ShellApi }) {
  const slot = useSharedError();
  const state = shell.export_state;
  const running = useRef(false);
  const close = () => shell.set_export_state({ open: false });

  const run = async () => {
    shell.set_export_state({ note: "" });
    const focused = document.activeElement;
    running.current = true;
    shell.begin_busy();
    slot.clear_error();
    try {
      const args: Record<string, unknown> = {
        format: state.format,
        filter: request_filter(shell.filter),
        redact_paths: state.redact_paths,
        redact_labels: state.redact_labels,
      };
      if (state.session_ids) args.session_ids = state.session_ids;
      const result = await dispatch_request<ExportResult>("export", args, shell.demo);
      if (await deliver_export(result)) {
        close();
        shell.show_toast("Export ready");
      } else {
        shell.set_export_state({ note: EXPORT_CANCELLED });
      }
    } catch (failure) {
      slot.set_error(normalize_error(failure));
    } finally {
      running.current = false;
      shell.end_busy();
      requestAnimationFrame(() => {
        if (
          focused instanceof HTMLElement &&
          focused.isConnected &&
          document.querySelector('[role="dialog"]')
        ) {
          focused.focus();
        }
      });
    }
  };

  return (
    <Dialog
      open={state.open}
      onClose={close}
      title="Export usage"
      description={
        state.session_ids
          ? "Export the selected session with accounting metadata."
          : "Export your current filtered view with accounting metadata."
      }
    >
      <div className="dialog-body">
        {state.note !== "" ? <p className="small-note">{state.note}</p> : null}
        <Field label="File format">
          <select
            value={state.format}
            onChange={(event) => shell.set_export_state({ format: event.target.value === "json" ? "json" : "csv" })}
          >
            <option value="csv">CSV · Spreadsheet compatible</option>
            <option value="json">JSON · Structured usage metadata</option>
          </select>
        </Field>
        <SettingToggle
          value={state.redact_paths}
          onChange={(value) => shell.set_export_state({ redact_paths: value })}
          label="Redact file paths"
          description="Keep local directories out of the export."
        />
        <SettingToggle
          value={state.redact_labels}
          onChange={(value) => shell.set_export_state({ redact_labels: value })}
          label="Redact custom labels"
          description="Remove personal source, project, and session labels."
        />
        <div className="info-box">
          <ShieldCheck size={14} aria-hidden="true" />
          <span>
            Includes units, timezone, selected filters, pricing and coverage metadata. Source transcripts are never
            exported.
          </span>
        </div>
      </div>
      <DialogFooter onCancel={close}>
        <button type="button" className="button primary" disabled={shell.busy} onClick={() => void run()}>
          <Download size={13} aria-hidden="true" />
          {shell.busy ? "Preparing…" : `Export ${state.format.toUpperCase()}`}
        </button>
      </DialogFooter>
    </Dialog>
  );
}
