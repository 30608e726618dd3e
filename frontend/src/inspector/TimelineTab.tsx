import type { FormEvent } from "react";
import { Field } from "../components/controls";
import { UsageChart } from "../components/UsageChart";
import type { ChartPoint } from "../components/chart-helpers";
import { format_compact, format_cost, format_number, format_time } from "../lib/format";
import type { DetailRange } from "../state/load-coordinator";
import type { ShellApi } from "../state/shell-api";
import { text } from "../state/snapshot";
import { MiniHeading } from "./CoveragePanel";
import { items, usage_of, type SessionDetail } from "./detail";
import { form_range, interval_range } from "./inspector-helpers";
import { useChartSeries } from "./useChartSeries";
import type { IntervalForm } from "./SessionInspector";

const MARKER_TIME: Intl.DateTimeFormatOptions = { month: "short", day: "numeric", hour: "2-digit", minute: "2-digit" };

export function TimelineTab({
  shell,
  detail,
  state,
}: {
  shell: ShellApi;
  detail: SessionDetail;
  state: {
    cumulative: boolean;
    set_cumulative: (next: boolean) => void;
    form: IntervalForm;
    set_form: (next: IntervalForm) => void;
    set_range: (range: DetailRange) => void;
    reset_range: () => void;
  };
}) {
  const { cumulative, set_cumulative, form, set_form, set_range, reset_range } = state;
  const drawn = useChartSeries(items(detail.timeline), cumulative);
  const series = drawn.points as ChartPoint[];
  const range = shell.detail_range;
  const usage = usage_of(detail.session.usage);
  const markers = items(detail.markers);
  const on_interval = (first: string, last: string) => {
    const next = interval_range(first, drawn.last_keys.get(last) ?? last);
    if (next) set_range(next);
  };
  const apply = (event: FormEvent) => {
    event.preventDefault();
    set_range(form_range(form.from, form.through));
  };
  return (
    <>
      <section className="inspector-section">
        <MiniHeading
          title="Usage timeline"
          aside={
            <span className="segmented small" role="group" aria-label="Timeline mode">
              <button type="button" className={cumulative ? undefined : "active"} onClick={() => set_cumulative(false)}>
                Intervals
              </button>
              <button type="button" className={cumulative ? "active" : undefined} onClick={() => set_cumulative(true)}>
                Cumulative
              </button>
            </span>
          }
        />
        <UsageChart points={series} height={210} rate={!cumulative} onInterval={on_interval} />
        <p className="small-note">
          Drag the handles to zoom and inspect an interval. Each interval is one minute; gaps have no observed events.
        </p>
        {range.from || range.to ? (
          <button type="button" className="text-button" onClick={reset_range}>
            Reset interval
          </button>
        ) : null}
      </section>
      <section className="inspector-section">
        <MiniHeading title={`${cumulative ? "Cumulative" : "Interval"} estimated cost`} />
        <UsageChart points={series} height={150} cost />
      </section>
      <form className="timeline-range" onSubmit={apply} aria-label="Inspect an interval">
        <MiniHeading title="Inspect an interval" />
        <Field label="From (device local time)">
          <input type="datetime-local" value={form.from} onChange={(event) => set_form({ ...form, from: event.target.value })} />
        </Field>
        <Field label="Through (device local time)">
          <input
            type="datetime-local"
            value={form.through}
            onChange={(event) => set_form({ ...form, through: event.target.value })}
          />
        </Field>
        <button type="submit" className="button small">
          Apply interval{" "}
        </button>
      </form>
      <div className="interval-summary">
        <span>{`${format_compact(usage.total)} tokens`}</span>
        <span>{`${format_cost(usage)} estimated`}</span>
        <span>{`${format_number(usage.events)} events`}</span>
      </div>
      <section className="inspector-section">
        <MiniHeading title="Recorded markers" aside={String(markers.length)} />
        {markers.length === 0 ? (
          <p className="small-note">
            No model-switch, compaction, error, or retry markers were established in this source.
          </p>
        ) : (
          markers.map((marker, index) => (
            <div key={index} className="timeline-marker">
              <i className="marker-dot" aria-hidden="true" />
              <div>
                <b>{text(marker.label)}</b>
                <small>{`${text(marker.kind)} · ${format_time(text(marker.timestamp), MARKER_TIME)}`}</small>
              </div>
            </div>
          ))
        )}
      </section>
    </>
  );
}
