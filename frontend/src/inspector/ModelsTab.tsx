import { palette_colour } from "../lib/constants";
import { format_compact, format_cost, format_number, model_label } from "../lib/format";
import { text } from "../state/snapshot";
import { CoveragePanel, MiniHeading } from "./CoveragePanel";
import { items, num, usage_of, type SessionDetail } from "./detail";
import { all_input, cache_ratio, share_of } from "./inspector-helpers";

export function ModelsTab({ detail }: { detail: SessionDetail }) {
  const models = items(detail.models);
  const usage = usage_of(detail.session.usage);
  const total = num(usage.total);
  const ratio = cache_ratio(usage);
  return (
    <>
      <section className="inspector-section">
        <MiniHeading title="Model contributions" aside={`${models.length} models`} />
        {models.map((model, index) => {
          const share = share_of(num(model.total), total);
          return (
            <div key={model.key ?? index} className="model-card">
              <div>
                <i className="model-color" style={{ background: palette_colour(index) }} aria-hidden="true" />
                <b>{model_label(text(model.label))}</b>
                <span>{format_cost(model)}</span>
              </div>
              <div className="progress-track">
                <i style={{ width: `${Math.min(100, share)}%`, background: palette_colour(index) }} />
              </div>
              <small>{`${format_compact(model.total)} tokens · ${total === 0 ? "0" : share.toFixed(1)}% of session`}</small>
              {num(model.unpriced_tokens) > 0 ? (
                <p className="warning-note">{`${format_number(model.unpriced_tokens)} tokens have no known price.`}</p>
              ) : null}
            </div>
          );
        })}
      </section>
      <section className="inspector-section">
        <MiniHeading title="Cache behavior" />
        <div className="cache-callout">
          <span className="cache-value">{ratio === null ? "Unavailable" : `${ratio.toFixed(1)}%`}</span>
          <span>input served from cache</span>
        </div>
        <p className="small-note">
          {`${format_number(usage.cache_read)} cache-read tokens divided by ${format_number(all_input(usage))} total input tokens. Total input includes uncached input, cache reads, and cache writes.`}
        </p>
        <p className="small-note">
          Estimated cost uses each event’s recorded pricing version. No hypothetical cache savings are inferred.
        </p>
      </section>
      <CoveragePanel detail={detail} />
    </>
  );
}
