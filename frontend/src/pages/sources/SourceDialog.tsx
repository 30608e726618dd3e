// Adds a source or configures an existing one. The frame keeps it mounted; each opening fills
// the fields anew from the source it was opened with.
import { Check, File, FolderOpen } from "lucide-react";
import { useDraft } from "../../components/useDraft";
import { useState, type FormEvent } from "react";
import { Dialog, DialogFooter } from "../../components/Dialog";
import { Field, ProviderIcon, SettingToggle } from "../../components/controls";
import { ErrorNotice } from "../../components/states";
import { provider_label } from "../../lib/format";
import type { ShellApi } from "../../state/shell-api";
import type { SourceRow } from "../../state/snapshot";
import { normalize_error, type FrontendError } from "../../transport/errors";
import { pick_path } from "../../transport/transport";
import { PROVIDERS, path_placeholder, source_draft, source_request, submit_text, type SourceDraft } from "./source-helpers";

export interface SourceDialogProps {
  open: boolean;
  source: SourceRow | null;
  demo: boolean;
  onClose: () => void;
  run_action: ShellApi["run_action"];
  show_toast: (text: string) => void;
}

export function SourceDialog({ open, source, onClose, run_action }: SourceDialogProps) {
  const { draft, set_draft, change } = useDraft<SourceDraft>(() => source_draft(source));
  const [saving, set_saving] = useState(false);
  const [error, set_error] = useState<FrontendError | null>(null);
  // What the fields were last filled for: an opening, or another source while open.
  const [filled, set_filled] = useState<{ open: boolean; source: SourceRow | null }>({ open: false, source: null });
  if (open !== filled.open || (open && source !== filled.source)) {
    set_filled({ open, source });
    if (open) {
      set_draft(source_draft(source));
      set_error(null);
    }
  }

  const pick = async (directory: boolean) => {
    set_error(null);
    const focused = document.activeElement;
    try {
      const answer = await pick_path(directory);
      if (answer !== null) set_draft((current) => ({ ...current, path: answer.path }));
    } catch (failure) {
      set_error(normalize_error(failure));
    } finally {
      if (focused instanceof HTMLElement && focused.isConnected) focused.focus();
    }
  };

  const submit = async (event: FormEvent) => {
    event.preventDefault();
    const id = source !== null && typeof source.id === "string" ? source.id : null;
    set_saving(true);
    const result = await run_action("source_save", source_request(draft, id), "Source saved");
    set_saving(false);
    if (result !== undefined) onClose();
  };

  return (
    <Dialog
      open={open}
      onClose={onClose}
      title={source ? "Configure source" : "Add a source"}
      description="Connect a local directory or JSONL usage file."
    >
      <form onSubmit={submit}>
        <div className="dialog-body">
          {error ? <ErrorNotice error={error} onDismiss={() => set_error(null)} /> : null}
          <div className="provider-choices" role="group" aria-label="Provider">
            {PROVIDERS.map((provider) => {
              const selected = draft.provider === provider;
              return (
                <button
                  key={provider}
                  type="button"
                  className={selected ? "selected" : undefined}
                  aria-pressed={selected}
                  onClick={() => set_draft((current) => ({ ...current, provider }))}
                >
                  <ProviderIcon provider={provider} />
                  <span>{provider_label(provider)}</span>
                  {selected ? <Check size={13} aria-hidden="true" /> : null}
                </button>
              );
            })}
          </div>
          <Field label="Source / profile label" hint="An organizational label, not an account identity or quota.">
            <input
              type="text"
              required
              placeholder="Personal, Work, or a custom label"
              value={draft.label}
              onChange={change("label")}
            />
          </Field>
          <Field label="Absolute local path">
            <input
              type="text"
              required
              spellCheck={false}
              placeholder={path_placeholder(draft.provider)}
              value={draft.path}
              onChange={change("path")}
            />
          </Field>
          <div className="form-inline-actions">
            <button type="button" className="button small" onClick={() => void pick(true)}>
              <FolderOpen size={12} aria-hidden="true" /> Choose folder
            </button>
            <button type="button" className="button small" onClick={() => void pick(false)}>
              <File size={12} aria-hidden="true" /> Import JSONL
            </button>
          </div>
          <Field label="Exclusion patterns" hint="One pattern per line. Applied within this source root.">
            <textarea
              rows={3}
              spellCheck={false}
              placeholder={"**/node_modules/**\\n**/tmp/**"}
              value={draft.exclusions}
              onChange={change("exclusions")}
            />
          </Field>
          <SettingToggle
            value={draft.enabled}
            onChange={(enabled) => set_draft((current) => ({ ...current, enabled }))}
            label="Enable source"
            description="Read complete usage records from this root."
          />
        </div>
        <DialogFooter onCancel={onClose}>
          <button type="submit" className="button primary" disabled={saving}>
            {submit_text(saving, source !== null)}
          </button>
        </DialogFooter>
      </form>
    </Dialog>
  );
}
