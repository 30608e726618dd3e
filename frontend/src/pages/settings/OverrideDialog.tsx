// The local price override of one model: its identifier and four rates.
import type { FormEvent } from "react";
import { useDraft } from "../../components/useDraft";
import { Dialog, DialogFooter } from "../../components/Dialog";
import { Field } from "../../components/controls";
import { override_form, override_request, rate_label, RATE_KEYS, type OverrideForm, type PriceRow } from "./settings-helpers";

export interface OverrideDialogState {
  // The row being overridden; the dialog is open while it is set.
  price: PriceRow | null;
  // Counts openings, so each opening fills the fields anew.
  opening: number;
}

export function OverrideDialog({
  state,
  onClose,
  onSave,
}: {
  state: OverrideDialogState;
  onClose: () => void;
  onSave: (args: Record<string, unknown>) => Promise<boolean>;
}) {
  return (
    <Dialog
      open={state.price !== null}
      onClose={onClose}
      title="Local pricing override"
      description="USD per one million tokens. Source model identifiers are preserved."
    >
      {state.price ? <OverrideFields key={state.opening} price={state.price} onClose={onClose} onSave={onSave} /> : null}
    </Dialog>
  );
}

function OverrideFields({
  price,
  onClose,
  onSave,
}: {
  price: PriceRow;
  onClose: () => void;
  onSave: (args: Record<string, unknown>) => Promise<boolean>;
}) {
  const { draft: form, change } = useDraft<OverrideForm>(() => override_form(price));
  const submit = async (event: FormEvent) => {
    event.preventDefault();
    if (await onSave(override_request(form))) onClose();
  };
  return (
    <form onSubmit={submit}>
      <div className="dialog-body">
        <Field label="Exact model identifier">
          <input type="text" required value={form.model} onChange={change("model")} />
        </Field>
        <div className="form-grid override-rates">
          {RATE_KEYS.map((key) => (
            <Field key={key} label={rate_label(key)}>
              <input type="number" required min="0" step="any" value={form[key]} onChange={change(key)} />
            </Field>
          ))}
        </div>
      </div>
      <DialogFooter onCancel={onClose}>
        <button type="submit" className="button primary">
          Save override
        </button>
      </DialogFooter>
    </form>
  );
}
