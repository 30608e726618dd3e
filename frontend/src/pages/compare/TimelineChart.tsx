import { CartesianGrid, Line, LineChart, ResponsiveContainer, Tooltip, XAxis, YAxis } from "recharts";
import { ChartTooltip } from "../../components/UsageChart";
import { palette_colour } from "../../lib/constants";
import { format_compact, format_timestamp } from "../../lib/format";
import type { Alignment, CompareItem, TimelineEntry } from "./compare-helpers";

const TICK = { fontSize: 10, fill: "var(--text-muted)" };

export function TimelineChart({
  items,
  entries,
  alignment,
}: {
  items: CompareItem[];
  entries: TimelineEntry[];
  alignment: Alignment;
}) {
  const tick = (value: number) =>
    alignment === "elapsed" ? `${Math.round(value / 60000)} min` : format_timestamp(new Date(value).toISOString());
  const heading = (value: unknown) => {
    const match = entries.find((entry) => entry.x === Number(value));
    return match ? match.label : String(value ?? "");
  };
  return (
    <>
      <div className="chart" style={{ height: 220 }}>
        <ResponsiveContainer width="100%" height="100%">
          <LineChart data={entries} margin={{ left: -12, right: 8, top: 10, bottom: 0 }}>
            <CartesianGrid vertical={false} stroke="var(--chart-grid)" strokeDasharray="3 5" />
            <XAxis
              dataKey="x"
              type="number"
              scale="linear"
              domain={["dataMin", "dataMax"]}
              tickFormatter={(value) => tick(Number(value))}
              tick={TICK}
              tickLine={false}
              axisLine={false}
              minTickGap={36}
            />
            <YAxis tickFormatter={(value) => format_compact(Number(value))} tick={TICK} tickLine={false} axisLine={false} />
            <Tooltip
              content={(props) => (
                <ChartTooltip
                  active={props.active}
                  payload={props.payload as Parameters<typeof ChartTooltip>[0]["payload"]}
                  label={props.label}
                  labelFormatter={heading}
                />
              )}
            />
            {items.map((item, index) => (
              <Line
                key={index}
                type="linear"
                dataKey={`series${index}`}
                name={item.label ?? ""}
                stroke={palette_colour(index)}
                strokeWidth={2}
                dot={false}
                connectNulls={false}
                isAnimationActive={false}
              />
            ))}
          </LineChart>
        </ResponsiveContainer>
      </div>
      <div className="chart-legend">
        {items.map((item, index) => (
          <span key={index}>
            <i style={{ background: palette_colour(index) }} aria-hidden="true" />
            {item.label ?? ""}
          </span>
        ))}
      </div>
    </>
  );
}
