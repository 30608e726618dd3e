import { ArrowRight, X } from "lucide-react";
import { Badge, IconButton } from "../../components/controls";
import { format_compact, format_cost, format_duration, format_money, model_label } from "../../lib/format";
import { num, texts } from "../../state/report-rows";
import { cost_comparable, delta_text, token_difference, type CompareItem } from "./compare-helpers";

export function ComparisonCard({
  item,
  index,
  baseline,
  onRemove,
  onInspect,
}: {
  item: CompareItem;
  index: number;
  baseline: CompareItem;
  onRemove?: () => void;
  onInspect?: () => void;
}) {
  const usage = item.usage ?? {};
  const base = baseline.usage ?? {};
  const total = num(usage.total);
  const base_total = num(base.total);
  const inferred = num(usage.inferred_price_tokens) > 0 || num(base.inferred_price_tokens) > 0;
  const details: [string, string][] = [
    ["Uncached input", format_compact(usage.input)],
    ["Output", format_compact(usage.output)],
    ["Cache read", format_compact(usage.cache_read)],
    ["Cache write", format_compact(usage.cache_write)],
    ["Reasoning (in output)", format_compact(usage.reasoning)],
    ["Est. cost", format_cost(usage)],
    ["Unpriced tokens", format_compact(usage.unpriced_tokens)],
    ["Elapsed span", format_duration(item.elapsed_seconds)],
    ["Estimated activity", format_duration(item.active_seconds)],
  ];
  return (
    <article className="panel comparison-card">
      <div className="mini-heading">
        {index === 0 ? <Badge tone="amber">Baseline</Badge> : <Badge tone="mint">{`Comparison ${index}`}</Badge>}
        {onRemove ? <IconButton icon={X} label="Remove from comparison" onClick={onRemove} /> : null}
      </div>
      <h3>{item.label ?? ""}</h3>
      <div className="compare-total">
        {format_compact(total)} <small>tokens</small>
      </div>
      {index > 0 ? (
        <p className="compare-delta">{`${delta_text(total, base_total)} ${token_difference(total, base_total)}`}</p>
      ) : null}
      <div className="detail-list">
        {details.map(([term, value]) => (
          <div key={term}>
            <span>{term}</span>
            <span>{value}</span>
          </div>
        ))}
      </div>
      {index > 0 && cost_comparable(usage, base) ? (
        <p className="small-note">
          {`Estimated cost difference: ${inferred ? "≈" : ""}${format_money(num(usage.cost) - num(base.cost))} (${delta_text(num(usage.cost), num(base.cost))}).`}
        </p>
      ) : null}
      <div className="compare-models">
        {texts(item.models).map((model, position) => (
          <Badge key={`${model}-${position}`}>{model_label(model)}</Badge>
        ))}
      </div>
      {onInspect ? (
        <button type="button" className="text-button" onClick={onInspect}>
          Inspect session <ArrowRight size={12} aria-hidden="true" />
        </button>
      ) : null}
    </article>
  );
}
