export function sparkline_points(values: number[], width: number, height: number): [number, number][] {
  const shown = values.length < 2 ? [0, 0] : values.map((value) => (Number.isFinite(value) ? value : 0));
  const top = Math.max(1, ...shown);
  return shown.map((value, index) => [
    (index / (shown.length - 1)) * width,
    height - 3 - (value / top) * (height - 6),
  ]);
}

export function Sparkline({
  values,
  colour = "var(--mint)",
  width = 94,
  height = 26,
  label = "Recent usage trend",
}: {
  values: number[];
  colour?: string;
  width?: number;
  height?: number;
  label?: string;
}) {
  const points = sparkline_points(values, width, height);
  const line = points.map(([x, y]) => `${x},${y}`).join(" ");
  const area = `0,${height} ${line} ${width},${height}`;
  return (
    <svg
      className="sparkline"
      role="img"
      aria-label={label}
      width={width}
      height={height}
      viewBox={`0 0 ${width} ${height}`}
    >
      <polygon points={area} fill={colour} fillOpacity={0.07} />
      <polyline
        points={line}
        fill="none"
        stroke={colour}
        strokeWidth={1.5}
        strokeLinejoin="round"
        strokeLinecap="round"
      />
    </svg>
  );
}
