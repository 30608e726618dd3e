import { ShieldCheck } from "lucide-react";
import { Badge, SectionHeading } from "../../components/controls";
import { provider_label } from "../../lib/format";
import type { LimitReport } from "../../state/report-rows";
import { limit_details } from "./budget-helpers";

export function LimitsPanel({ limits }: { limits: LimitReport[] }) {
  return (
    <section className="panel">
      <SectionHeading eyebrow="FROM THE SOURCE" title="Provider-reported limits" />
      {limits.length > 0 ? (
        <div className="limits-grid">
          {limits.map((limit, index) => {
            const used = typeof limit.used_percent === "number" && Number.isFinite(limit.used_percent) ? limit.used_percent : null;
            return (
              <article key={index} className="limit-card">
                <div className="limit-card-heading">
                  <h3>{provider_label(limit.provider)}</h3>
                  <Badge>{limit.scope ?? ""}</Badge>
                </div>
                <p className="limit-value">
                  {used === null ? "Unavailable" : `${used.toFixed(1)}%`}
                  <small> reported used</small>
                </p>
                {used !== null ? (
                  <div className="progress-track">
                    <span style={{ width: `${Math.min(100, Math.max(0, used))}%` }} />
                  </div>
                ) : null}
                <div className="detail-list">
                  {limit_details(limit).map(([term, value]) => (
                    <div key={term}>
                      <span>{term}</span>
                      <span>{value}</span>
                    </div>
                  ))}
                </div>
              </article>
            );
          })}
        </div>
      ) : (
        <div className="unavailable-inline">
          <ShieldCheck size={18} aria-hidden="true" />
          <div>
            <h3>No reliable limit reports available</h3>
            <p>
              Provider percentages and reset times appear only when source records report them. Local logs do not
              establish complete account-wide usage.
            </p>
          </div>
        </div>
      )}
    </section>
  );
}
