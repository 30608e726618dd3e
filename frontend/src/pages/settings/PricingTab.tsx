// Pricing: the catalog refresh, the model price table with its overrides, re-pricing and the
// subscription amount.
import { CircleHelp, Pencil, Plus, RefreshCw } from "lucide-react";
import { useState, type FormEvent } from "react";
import { Badge, Field, IconButton, SectionHeading, SettingToggle } from "../../components/controls";
import { format_money } from "../../lib/format";
import { rows } from "../../state/report-rows";
import type { Snapshot } from "../../state/snapshot";
import type { SettingsPageProps } from "../props";
import { OverrideDialog, type OverrideDialogState } from "./OverrideDialog";
import { RepriceDialog } from "./RepriceDialog";
import type { SaveSettings } from "./SettingsPage";
import {
  AUTO_REFRESH_DESCRIPTION,
  blank_override,
  price_origin_line,
  RATE_KEYS,
  refresh_failure,
  refresh_note,
  subscription_note,
  subscription_value,
  type PriceRow,
  type RefreshStatus,
} from "./settings-helpers";

export function PricingTab({
  snapshot,
  demo,
  run_action,
  save,
  subscription,
  refreshing,
  refresh_prices,
}: {
  snapshot: Snapshot;
  demo: boolean;
  run_action: SettingsPageProps["run_action"];
  save: SaveSettings;
  subscription: [string, (text: string) => void];
  refreshing: boolean;
  refresh_prices: () => Promise<void>;
}) {
  const [override, set_override] = useState<OverrideDialogState>({ price: null, opening: 0 });
  const [confirming, set_confirming] = useState(false);
  const settings = snapshot.settings ?? {};
  const status = (snapshot.pricing_refresh ?? null) as RefreshStatus | null;
  const failure = refresh_failure(status);
  const prices = rows<PriceRow>(snapshot.prices);
  const open_override = (price: PriceRow) => set_override((state) => ({ price, opening: state.opening + 1 }));

  return (
    <>
      <div className="info-box">
        <CircleHelp size={14} aria-hidden="true" />
        <span>
          API-equivalent cost is an estimate using versioned model rates. It is separate from subscription fees,
          invoices, and provider quotas. Unknown model prices remain unpriced.
        </span>
      </div>
      <section className="panel">
        <SectionHeading title="Automatic price refresh" />
        <SettingToggle
          label="Refresh API prices daily"
          description={AUTO_REFRESH_DESCRIPTION}
          value={settings.pricing_auto_refresh === true}
          disabled={demo}
          onChange={(next) => void save({ pricing_auto_refresh: next })}
        />
        <div className="pricing-refresh">
          <p className="small-note">{refresh_note(status, demo)}</p>
          {failure ? (
            <p className="small-note warning-note" role="status">
              {failure}
            </p>
          ) : null}
          <div>
            <button type="button" className="button small" disabled={demo || refreshing} onClick={() => void refresh_prices()}>
              <RefreshCw size={12} aria-hidden="true" className={refreshing ? "spin" : undefined} />
              {refreshing ? "Refreshing prices…" : "Refresh prices now"}
            </button>
          </div>
          <p className="small-note">
            Only the public price catalog is downloaded. Local overrides and historical estimates keep their recorded
            rates.
          </p>
        </div>
      </section>
      <section className="panel">
        <SectionHeading title="Model pricing" actions={<Badge>USD per million tokens</Badge>} />
        <div className="table-overflow">
          <table className="data-table pricing-table">
            <thead>
              <tr>
                <th>Model</th>
                <th>Input</th>
                <th>Output</th>
                <th>Cache read</th>
                <th>Cache write</th>
                <th aria-label="Actions" />
              </tr>
            </thead>
            <tbody>
              {prices.map((price, index) => (
                <tr key={`${price.model}-${index}`}>
                  <td>
                    <strong>{price.model ?? ""}</strong>
                    <small className="price-origin">{price_origin_line(price)}</small>
                    <small className="price-source">{price.source ?? ""}</small>
                  </td>
                  {RATE_KEYS.map((key) => (
                    <td key={key}>{format_money(price[key])}</td>
                  ))}
                  <td>
                    <IconButton icon={Pencil} label={`Override ${price.model ?? ""} pricing`} onClick={() => open_override(price)} />
                  </td>
                </tr>
              ))}
            </tbody>
          </table>
        </div>
        <div className="pricing-actions">
          <button type="button" className="button small" onClick={() => open_override(blank_override(new Date().toISOString()))}>
            <Plus size={12} aria-hidden="true" /> Add model override
          </button>
          <button type="button" className="button small" onClick={() => set_confirming(true)}>
            <RefreshCw size={12} aria-hidden="true" /> Recalculate historical costs
          </button>
        </div>
        <p className="small-note">
          Overrides apply to new observations. Historical estimates keep their original pricing version unless you
          explicitly recalculate.
        </p>
      </section>
      <SubscriptionPanel
        subscription={subscription}
        note={subscription_note(settings, snapshot.totals as Snapshot["today"])}
        save={save}
      />
      <OverrideDialog
        state={override}
        onClose={() => set_override((state) => ({ ...state, price: null }))}
        onSave={async (args) => (await run_action("pricing_save", args, "Pricing override saved for new observations")) !== undefined}
      />
      <RepriceDialog
        open={confirming}
        onClose={() => set_confirming(false)}
        onConfirm={async () => (await run_action("reprice", {}, "Historical estimates recalculated")) !== undefined}
      />
    </>
  );
}

function SubscriptionPanel({
  subscription,
  note,
  save,
}: {
  subscription: [string, (text: string) => void];
  note: string | null;
  save: SaveSettings;
}) {
  const [amount, set_amount] = subscription;
  const submit = (event: FormEvent) => {
    event.preventDefault();
    void save({ monthly_subscription: subscription_value(amount) });
  };
  return (
    <section className="panel">
      <SectionHeading title="Subscription context" />
      <form className="settings-form" onSubmit={submit}>
        <Field
          label="Monthly subscription amount (USD)"
          hint="An optional point of reference, not a claim of billed savings or available quota."
        >
          <input
            type="number"
            min="0"
            step=".01"
            placeholder="Optional"
            value={amount}
            onChange={(event) => set_amount(event.target.value)}
          />
        </Field>
        <div>
          <button type="submit" className="button small">
            Save amount
          </button>
        </div>
      </form>
      {note ? <p className="small-note subscription-note">{note}</p> : null}
    </section>
  );
}
