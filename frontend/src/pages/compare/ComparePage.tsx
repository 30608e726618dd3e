// The Compare page: two to four sessions, or two date ranges, side by side.
import { CircleHelp, Columns3, LoaderCircle, TriangleAlert } from "lucide-react";
import { useMemo, useState } from "react";
import { PageHeading } from "../../components/PageHeading";
import { Segmented } from "../../components/Segmented";
import { SectionHeading } from "../../components/controls";
import { EmptyState } from "../../components/states";
import { list } from "../../state/snapshot";
import type { ComparePageProps } from "../props";
import { ComparePicker } from "./ComparePicker";
import { ComparisonCard } from "./ComparisonCard";
import { RangeForm } from "./RangeForm";
import { TimelineChart } from "./TimelineChart";
import { MAX_COMPARED, merge_timeline, type Alignment } from "./compare-helpers";
import { useComparison, type CompareMode, type DateRange } from "./useComparison";
import "./compare.css";

const NO_RANGES: [DateRange, DateRange] = [
  { from: "", to: "" },
  { from: "", to: "" },
];

export function ComparePage({ snapshot, compare, set_compare, demo, filter, select_session }: ComparePageProps) {
  const [mode, set_mode] = useState<CompareMode>("sessions");
  const [alignment, set_alignment] = useState<Alignment>("elapsed");
  const [ranges, set_ranges] = useState<[DateRange, DateRange]>(NO_RANGES);
  const [submissions, set_submissions] = useState(0);
  const { items, error, loading } = useComparison({ mode, ids: compare, ranges, submissions, demo, filter, alignment });
  const shown = items ?? [];
  const entries = useMemo(() => merge_timeline(shown, alignment), [shown, alignment]);
  const sessions_mode = mode === "sessions";

  return (
    <div className="standard-page">
      <PageHeading
        kicker="SIDE BY SIDE"
        title="Compare"
        line="A clearer look at the differences, without the guesswork."
        actions={
          <Segmented
            label="Comparison mode"
            options={[
              ["sessions", "Sessions"],
              ["ranges", "Date ranges"],
            ]}
            value={mode}
            onChange={set_mode}
          />
        }
      />
      {sessions_mode ? (
        <ComparePicker sessions={list(snapshot?.sessions)} chosen={compare} set_chosen={set_compare} />
      ) : (
        <RangeForm ranges={ranges} set_ranges={set_ranges} onSubmit={() => set_submissions((count) => count + 1)} />
      )}
      {error ? (
        <div className="info-box warning" role="alert">
          <TriangleAlert size={14} aria-hidden="true" />
          <span>{error}</span>
        </div>
      ) : null}
      {loading ? (
        <p className="inline-loading">
          <LoaderCircle size={14} className="spin" aria-hidden="true" /> Calculating comparison…
        </p>
      ) : null}
      {shown.length > 0 ? (
        <>
          <div
            className="comparison-grid"
            style={{ gridTemplateColumns: `repeat(${Math.min(shown.length, MAX_COMPARED)}, minmax(0, 1fr))` }}
          >
            {shown.map((item, index) => {
              const id = typeof item.id === "string" ? item.id : null;
              return (
                <ComparisonCard
                  key={`${id ?? item.label}-${index}`}
                  item={item}
                  index={index}
                  baseline={shown[0]}
                  onRemove={sessions_mode && id !== null ? () => set_compare(compare.filter((entry) => entry !== id)) : undefined}
                  onInspect={sessions_mode && id !== null ? () => select_session(id) : undefined}
                />
              );
            })}
          </div>
          <section className="panel">
            <SectionHeading
              title="Usage timelines"
              actions={
                <Segmented
                  label="Timeline alignment"
                  small
                  options={[
                    ["elapsed", "Elapsed time"],
                    ["wall", "Wall clock"],
                  ]}
                  value={alignment}
                  onChange={set_alignment}
                />
              }
            />
            <TimelineChart items={shown} entries={entries} alignment={alignment} />
          </section>
          <p className="workspace-footnote">
            <CircleHelp size={12} aria-hidden="true" />
            Usage comparisons describe observed activity. They are not productivity scores.
          </p>
        </>
      ) : !loading ? (
        <EmptyState
          icon={Columns3}
          title="Find the meaningful differences"
          description="Select sessions above, or compare two date ranges, to see tokens, cache behavior, estimated cost, and activity side by side."
        />
      ) : null}
    </div>
  );
}
