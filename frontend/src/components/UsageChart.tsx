import { useId, useState, type FormEvent } from "react";
import {
  Area,
  AreaChart,
  Brush,
  CartesianGrid,
  ResponsiveContainer,
  Tooltip,
  XAxis,
  YAxis,
} from "recharts";
import { EMPTY_USAGE } from "../lib/constants";
import { Field } from "./controls";
import {
  axis_label,
  chart_totals,
  estimate_note,
  interval_keys,
  numeric_axis,
  tooltip_value,
  vertical_tick,
  type ChartPoint,
} from "./chart-helpers";

interface TooltipEntry {
  name?: string | number;
  value?: unknown;
  color?: string;
  payload?: ChartPoint;
}

export function ChartTooltip({
  active,
  payload,
  label,
  labelFormatter,
}: {
  active?: boolean;
  payload?: readonly TooltipEntry[];
  label?: unknown;
  labelFormatter?: (label: unknown) => string;
}) {
  if (!active || !payload || payload.length === 0) return null;
  const names = payload.map((entry) => String(entry.name ?? ""));
  const has_cost = names.some((name) => name.toLowerCase().includes("cost"));
  const point = payload[0]?.payload;
  return (
    <div className="chart-tooltip">
      <strong>{labelFormatter ? labelFormatter(label) : String(label ?? "")}</strong>
      {payload.map((entry, index) => (
        <div key={`${names[index]}-${index}`}>
          <i style={{ background: entry.color }} aria-hidden="true" />
          <span>{names[index]}</span>
          <b>{tooltip_value(names[index], entry.value)}</b>
        </div>
      ))}
      {has_cost && point ? (
        <p className="small-note">{estimate_note({ ...EMPTY_USAGE, ...point })}</p>
      ) : null}
    </div>
  );
}

const STACK = [
  { key: "input", name: "Input tokens", stroke: "var(--amber)", fill: "amber", width: 2 },
  { key: "output", name: "Output tokens", stroke: "var(--mint)", fill: "mint", width: 2 },
  { key: "cache_read", name: "Cache-read tokens", stroke: "#a6a2ca", fill: "#a6a2ca", width: 1.5 },
  { key: "cache_write", name: "Cache-write tokens", stroke: "#809bb9", fill: "#809bb9", width: 1.5 },
] as const;

export function UsageChart({
  points,
  height = 190,
  onDay,
  cost = false,
  stacked = false,
  onInterval,
  rate = false,
}: {
  points: ChartPoint[];
  height?: number;
  onDay?: (key: string) => void;
  cost?: boolean;
  stacked?: boolean;
  onInterval?: (first: string, last: string) => void;
  rate?: boolean;
}) {
  const id = useId().replace(/:/g, "");
  const numeric = numeric_axis(points);
  const label_of = (value: unknown) => (numeric ? axis_label(points, Number(value)) : String(value ?? ""));
  const totals = chart_totals(points);
  const single = cost ? "Estimated cost" : rate ? "Tokens / minute" : "Observed tokens";
  const day_ticks = numeric && (points[0]?.key.length ?? 0) === 10 ? points.map((point) => point.x as number) : undefined;

  const gradient = (name: string) => (name === "amber" || name === "mint" ? `url(#${id}-${name})` : name);
  const fill_opacity = (name: string) => (name === "amber" || name === "mint" ? 1 : 0.1);

  return (
    <div>
      <div className="chart" style={{ height }}>
        <ResponsiveContainer width="100%" height="100%">
          <AreaChart
            data={points}
            margin={{ top: 15, right: 8, left: -14, bottom: 0 }}
            onClick={(state) => {
              const index = Number((state as { activeTooltipIndex?: unknown } | null)?.activeTooltipIndex);
              if (onDay && Number.isInteger(index) && points[index]) onDay(points[index].key);
            }}
          >
            <defs>
              <linearGradient id={`${id}-amber`} x1="0" y1="0" x2="0" y2="1">
                <stop offset="0%" stopColor="var(--amber)" stopOpacity={0.24} />
                <stop offset="95%" stopColor="var(--amber)" stopOpacity={0.015} />
              </linearGradient>
              <linearGradient id={`${id}-mint`} x1="0" y1="0" x2="0" y2="1">
                <stop offset="0%" stopColor="var(--mint)" stopOpacity={0.2} />
                <stop offset="95%" stopColor="var(--mint)" stopOpacity={0.01} />
              </linearGradient>
            </defs>
            <CartesianGrid vertical={false} strokeDasharray="3 5" stroke="var(--chart-grid)" />
            {numeric ? (
              <XAxis
                dataKey="x"
                type="number"
                scale="linear"
                domain={["dataMin", "dataMax"]}
                ticks={day_ticks}
                tickFormatter={(value) => axis_label(points, Number(value))}
                tick={{ fontSize: 10, fill: "var(--text-muted)" }}
                axisLine={false}
                tickLine={false}
                minTickGap={36}
              />
            ) : (
              <XAxis
                dataKey="label"
                tick={{ fontSize: 10, fill: "var(--text-muted)" }}
                axisLine={false}
                tickLine={false}
                minTickGap={36}
              />
            )}
            <YAxis
              tickFormatter={(value) => vertical_tick(cost, Number(value))}
              tick={{ fontSize: 10, fill: "var(--text-muted)", fontFamily: "var(--mono)" }}
              axisLine={false}
              tickLine={false}
            />
            <Tooltip
              content={(props) => (
                <ChartTooltip
                  active={props.active}
                  payload={props.payload as readonly TooltipEntry[] | undefined}
                  label={props.label}
                  labelFormatter={numeric ? label_of : undefined}
                />
              )}
            />
            {stacked ? (
              STACK.map((series) => (
                <Area
                  key={series.key}
                  type="linear"
                  dataKey={series.key}
                  name={series.name}
                  stackId="usage"
                  stroke={series.stroke}
                  strokeWidth={series.width}
                  fill={gradient(series.fill)}
                  fillOpacity={fill_opacity(series.fill)}
                  isAnimationActive={false}
                />
              ))
            ) : (
              <Area
                type="linear"
                dataKey={cost ? "cost" : "total"}
                name={single}
                stroke="var(--amber)"
                strokeWidth={2}
                fill={`url(#${id}-amber)`}
                isAnimationActive={false}
              />
            )}
            {onInterval && points.length > 1 ? (
              <Brush
                dataKey="label"
                height={22}
                stroke="var(--amber)"
                fill="var(--surface-raised)"
                travellerWidth={9}
                aria-label="Select timeline interval"
                onDragEnd={(range: unknown) => {
                  const { startIndex, endIndex } = (range ?? {}) as { startIndex?: number; endIndex?: number };
                  const first = points[startIndex ?? 0] ?? points[0];
                  const last = points[endIndex ?? points.length - 1] ?? points[points.length - 1];
                  onInterval(first.key, last.key);
                }}
              />
            ) : null}
          </AreaChart>
        </ResponsiveContainer>
      </div>
      {onDay && points.length > 0 ? <DayForm points={points} onDay={onDay} /> : null}
      {onInterval && points.length > 1 ? <IntervalForm points={points} onInterval={onInterval} /> : null}
      {cost ? (
        <p className="small-note">
          {`API-equivalent estimate in USD · ${estimate_note(totals)} · not a bill.`}
        </p>
      ) : null}
    </div>
  );
}

function DayForm({ points, onDay }: { points: ChartPoint[]; onDay: (key: string) => void }) {
  const [chosen, set_chosen] = useState(points[0].key);
  const submit = (event: FormEvent) => {
    event.preventDefault();
    onDay(points.some((point) => point.key === chosen) ? chosen : points[0].key);
  };
  return (
    <form className="chart-controls" onSubmit={submit}>
      <Field label="Usage date">
        <select value={chosen} onChange={(event) => set_chosen(event.target.value)}>
          {points.map((point) => (
            <option key={point.key} value={point.key}>
              {point.label}
            </option>
          ))}
        </select>
      </Field>
      <button type="submit" className="button small">
        Inspect day
      </button>
    </form>
  );
}

function IntervalForm({
  points,
  onInterval,
}: {
  points: ChartPoint[];
  onInterval: (first: string, last: string) => void;
}) {
  const [first, set_first] = useState(points[0].key);
  const [last, set_last] = useState(points[points.length - 1].key);
  const submit = (event: FormEvent) => {
    event.preventDefault();
    const keys = interval_keys(points, first, last);
    if (keys) onInterval(keys[0], keys[1]);
  };
  const options = points.map((point) => (
    <option key={point.key} value={point.key}>
      {point.label}
    </option>
  ));
  return (
    <form className="chart-controls" onSubmit={submit}>
      <Field label="First interval">
        <select value={first} onChange={(event) => set_first(event.target.value)}>
          {options}
        </select>
      </Field>
      <Field label="Last interval">
        <select value={last} onChange={(event) => set_last(event.target.value)}>
          {options}
        </select>
      </Field>
      <button type="submit" className="button small">
        Inspect interval
      </button>
    </form>
  );
}
