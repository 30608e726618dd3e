import { memo } from "react";
import { ArrowUpRight } from "lucide-react";
import { palette_colour } from "../../lib/constants";
import { format_compact, model_label } from "../../lib/format";
import type { BucketRow } from "../../state/report-rows";
import { share } from "./analytics-helpers";

export const BreakdownList = memo(function BreakdownList({
  rows,
  total,
  onChoose,
}: {
  rows: BucketRow[];
  total: unknown;
  onChoose: (key: string) => void;
}) {
  if (rows.length === 0) return <p className="small-note">No usage in this view.</p>;
  return (
    <div className="rankings">
      {rows.map((row, index) => {
        const colour = palette_colour(index);
        const { percent, width } = share(row.total, total);
        const key = typeof row.key === "string" ? row.key : "";
        return (
          <button key={`${key}-${index}`} type="button" className="breakdown-row" onClick={() => onChoose(key)}>
            <span className="breakdown-line">
              <i className="model-color" style={{ background: colour }} aria-hidden="true" />
              <span className="breakdown-name">{model_label(row.label)}</span>
              <b className="mono">{format_compact(row.total)}</b>
              <span className="breakdown-share mono">{percent}%</span>
              <ArrowUpRight size={13} aria-hidden="true" />
            </span>
            <span className="progress-track">
              <span style={{ width: `${width}%`, background: colour }} />
            </span>
          </button>
        );
      })}
    </div>
  );
});
