import type { FormEvent } from "react";
import { Dialog } from "../components/Dialog";
import { Field } from "../components/controls";
import type { ShellApi } from "../state/shell-api";

export const VIEW_NAME_LIMIT = 50;

export function SaveViewDialog({ shell }: { shell: ShellApi }) {
  const { open, name } = shell.save_view;
  const close = () => shell.set_save_view({ open: false });
  const submit = (event: FormEvent) => {
    event.preventDefault();
    const trimmed = name.trim();
    if (trimmed === "") return;
    shell.set_saved_views((views) => [
      ...(Array.isArray(views) ? views : []),
      { name: trimmed.slice(0, VIEW_NAME_LIMIT), filter: shell.filter },
    ]);
    shell.set_save_view({ open: false, name: "" });
    shell.show_toast("View saved");
  };
  return (
    <Dialog
      open={open}
      onClose={close}
      title="Save this view"
      description="Keep your current combination of filters and sorting."
    >
      <form className="dialog-body" onSubmit={submit}>
        <Field label="View name">
          <input
            type="text"
            required
            maxLength={VIEW_NAME_LIMIT}
            placeholder="e.g. Codex · this week"
            value={name}
            onChange={(event) => shell.set_save_view({ name: event.target.value })}
          />
        </Field>
        <div className="form-inline-actions">
          <button type="submit" className="button primary">
            Save view
          </button>
        </div>
      </form>
    </Dialog>
  );
}
