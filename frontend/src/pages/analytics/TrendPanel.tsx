import { memo, useState } from "react";
import { SectionHeading } from "../../components/controls";
import { Segmented } from "../../components/Segmented";
import { UsageChart } from "../../components/UsageChart";
import type { ChartPoint } from "../../components/chart-helpers";

const MODES = [
  ["tokens", "Tokens"],
  ["cost", "Est. cost"],
] as const;

const TOKEN_LEGEND: [string, string][] = [
  ["var(--amber)", "Input"],
  ["var(--mint)", "Output"],
  ["var(--purple)", "Cache read"],
  ["var(--blue)", "Cache write"],
];

export const TrendPanel = memo(function TrendPanel({ points, onDay }: { points: ChartPoint[]; onDay: (key: string) => void }) {
  const [mode, set_mode] = useState<"tokens" | "cost">("tokens");
  const legend: [string, string][] = mode === "cost" ? [["var(--amber)", "Estimated cost (USD)"]] : TOKEN_LEGEND;
  return (
    <section className="panel trend-panel">
      <SectionHeading
        eyebrow="OVER TIME"
        title="A little perspective"
        actions={
          <Segmented
            label="Trend measure"
            small
            options={MODES}
            value={mode}
            onChange={set_mode}
          />
        }
      />
      <UsageChart points={points} height={235} onDay={onDay} cost={mode === "cost"} stacked={mode === "tokens"} />
      <div className="chart-legend">
        {legend.map(([colour, text]) => (
          <span key={text}>
            <i style={{ background: colour }} aria-hidden="true" />
            {text}
          </span>
        ))}
        <span className="legend-hint">Click a day to explore sessions</span>
      </div>
    </section>
  );
});
