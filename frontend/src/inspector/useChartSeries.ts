import { useMemo } from "react";
import { chart_series, timeline_signature, type ChartSeries, type SeriesPoint } from "./inspector-helpers";

// The drawn series of a timeline; a reload with the same timeline keeps the same series, so the
// charts are not drawn again.
export function useChartSeries(points: readonly SeriesPoint[], running: boolean): ChartSeries {
  const signature = timeline_signature(points);
  return useMemo(() => chart_series(points, running), [signature, running]);
}
