import { memo } from "react";
import { Bar, BarChart, CartesianGrid, ResponsiveContainer, Tooltip, XAxis, YAxis } from "recharts";
import { ChartTooltip } from "../../components/UsageChart";
import { format_compact } from "../../lib/format";
import { num, type BucketRow } from "../../state/report-rows";

const TICK = { fontSize: 10, fill: "var(--text-muted)" };

export const RhythmChart = memo(function RhythmChart({ rows }: { rows: BucketRow[] }) {
  const data = rows.map((row) => ({ label: typeof row.label === "string" ? row.label : "", total: num(row.total) }));
  return (
    <div className="chart" style={{ height: 180 }}>
      <ResponsiveContainer width="100%" height="100%">
        <BarChart data={data} margin={{ left: -18, right: 3, top: 12, bottom: 0 }}>
          <CartesianGrid vertical={false} stroke="var(--chart-grid)" strokeDasharray="3 5" />
          <XAxis dataKey="label" tick={TICK} tickLine={false} axisLine={false} />
          <YAxis tickFormatter={(value) => format_compact(Number(value))} tick={TICK} tickLine={false} axisLine={false} />
          <Tooltip
            cursor={{ fill: "var(--surface-hover)" }}
            content={(props) => (
              <ChartTooltip
                active={props.active}
                payload={props.payload as Parameters<typeof ChartTooltip>[0]["payload"]}
                label={props.label}
              />
            )}
          />
          <Bar
            dataKey="total"
            name="Observed tokens"
            fill="#8fc6b4"
            radius={[3, 3, 0, 0]}
            maxBarSize={26}
            isAnimationActive={false}
          />
        </BarChart>
      </ResponsiveContainer>
    </div>
  );
});
