import { HelpCircle, Network } from "lucide-react";
import { format_compact, format_day, format_time } from "../lib/format";
import { text } from "../state/snapshot";
import { MiniHeading } from "./CoveragePanel";
import { num, usage_of, type SessionDetail } from "./detail";
import { context_share } from "./inspector-helpers";

export function ContextTab({ detail }: { detail: SessionDetail }) {
  const context = detail.context ?? {};
  const used = typeof context.used === "number" ? context.used : null;
  const share = context_share(used, context.capacity);
  const observed = text(context.observed_at);
  const carry = num(detail.carry_in?.total);
  return (
    <>
      <div className="context-card">
        <div className="eyebrow">
          <Network size={12} aria-hidden="true" /> LAST OBSERVED CONTEXT
        </div>
        <strong className="large-number">{used === null ? "Unavailable" : format_compact(used)}</strong>
        {share ? (
          <>
            <div className="progress-track">
              <i style={{ width: `${share.fill}%` }} />
            </div>
            <p>{`${share.text}% of ${format_compact(context.capacity)} tokens`}</p>
          </>
        ) : (
          <p className="small-note">
            {used === null
              ? "This source does not report reliable context occupancy."
              : "Context capacity is unavailable. A percentage cannot be calculated."}
          </p>
        )}
        {observed !== "" ? <p className="small-note">{`Observed ${format_day(observed)} at ${format_time(observed)}`}</p> : null}
      </div>
      <div className="info-box">
        <HelpCircle size={13} aria-hidden="true" />
        <span>
          {`Lifetime token throughput (${format_compact(usage_of(detail.session.usage).total)}) is different from current context occupancy. Repeated and cached input can be counted across many requests.`}
        </span>
      </div>
      {carry > 0 ? (
        <section className="inspector-section">
          <MiniHeading title="Historical carry-in" />
          <strong className="large-number">{`${format_compact(carry)} tokens`}</strong>
          <p className="small-note">
            Usage already present in a cumulative counter at the beginning of this excerpt. Kept separate from observed
            increments in this session.
          </p>
        </section>
      ) : null}
    </>
  );
}
