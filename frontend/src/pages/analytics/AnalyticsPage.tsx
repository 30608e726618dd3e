// The Analytics page: where the tokens of the current filter went, read from the snapshot.
import { Activity, ArrowUpRight, BarChart3, ChevronRight, Download, Layers, Wallet, Zap } from "lucide-react";
import { memo, useCallback, useMemo, useRef } from "react";
import { MetricCard } from "../../components/MetricCard";
import { PageHeading } from "../../components/PageHeading";
import { Sparkline } from "../../components/Sparkline";
import { ProviderIcon, SectionHeading } from "../../components/controls";
import { EmptyState } from "../../components/states";
import type { ChartPoint } from "../../components/chart-helpers";
import type { UsageLike } from "../../lib/constants";
import { cost_note, format_compact, format_cost, format_number } from "../../lib/format";
import { num, rows, type BucketRow, type ProjectRow } from "../../state/report-rows";
import type { SessionRow } from "../../state/snapshot";
import type { AnalyticsPageProps } from "../props";
import { BreakdownList } from "./BreakdownList";
import { PeriodBar } from "./PeriodBar";
import { RhythmChart } from "./RhythmChart";
import { TrendPanel } from "./TrendPanel";
import { busiest_projects, cache_share, complete_prior_note, day_of, prior_period_note } from "./analytics-helpers";
import "./analytics.css";

const usage_of = (value: unknown): UsageLike | null =>
  typeof value === "object" && value !== null ? (value as UsageLike) : null;

// The lists the charts draw, taken once per snapshot so that a filter change alone redraws none.
function chart_rows(snapshot: AnalyticsPageProps["snapshot"]) {
  return {
    daily: rows<ChartPoint>(snapshot?.daily),
    models: rows<BucketRow>(snapshot?.models),
    providers: rows<BucketRow>(snapshot?.providers),
    hours: rows<BucketRow>(snapshot?.hours),
    weekdays: rows<BucketRow>(snapshot?.weekdays),
    projects: rows<ProjectRow>(snapshot?.projects),
    top_sessions: rows<SessionRow>(snapshot?.top_sessions),
  };
}

// A callback whose identity never changes and which always calls the newest function.
function useSteady<A extends unknown[]>(callback: (...args: A) => void): (...args: A) => void {
  const latest = useRef(callback);
  latest.current = callback;
  return useCallback((...args: A) => latest.current(...args), []);
}

export function AnalyticsPage({ snapshot, filter, update_filter, drill_down, select_session, open_export }: AnalyticsPageProps) {
  const lists = useMemo(() => chart_rows(snapshot), [snapshot]);
  const drill = useSteady(drill_down);
  const on_day = useSteady((key: string) => drill_down(day_of(key)));
  const on_model = useSteady((key: string) => drill({ model: key }));
  const on_project = useSteady((path: string) => drill({ project: path }));
  const on_provider = useSteady((key: string) => drill({ provider: key }));
  const on_session = useSteady((id: string) => select_session(id));
  if (!snapshot) {
    return (
      <div className="standard-page">
        <EmptyState icon={BarChart3} title="Reading your usage" description="Analytics are calculated from the local index." />
      </div>
    );
  }
  const totals = usage_of(snapshot.totals);
  const reporting = (snapshot.reporting ?? {}) as Record<string, unknown>;
  const text_of = (value: unknown) => (typeof value === "string" ? value : null);
  const sessions = num(snapshot.total_sessions);
  const prior = complete_prior_note(
    usage_of(snapshot.previous_complete),
    text_of(reporting.previous_from),
    text_of(reporting.prior_complete_to),
  );

  return (
    <div className="standard-page analytics-page">
      <PageHeading
        kicker="THE BIGGER PICTURE"
        title="Usage analytics"
        line="Understand your patterns. Make every token count."
        actions={
          <button type="button" className="button" onClick={open_export}>
            <Download size={13} aria-hidden="true" /> Export
          </button>
        }
      />
      <PeriodBar filter={filter} update_filter={update_filter} />
      <div className="metrics-strip analytics-metrics">
        <MetricCard
          icon={Layers}
          label="Observed tokens"
          value={format_compact(totals?.total)}
          note={prior_period_note(totals, usage_of(snapshot.previous), text_of(reporting.comparison))}
        />
        <MetricCard
          icon={Wallet}
          label="API-equivalent cost"
          value={format_cost(totals)}
          note={cost_note(totals, "Known prices for observed events")}
          accent
        />
        <MetricCard
          icon={Activity}
          label="Sessions"
          value={format_number(sessions)}
          note={`${format_compact(sessions > 0 ? num(totals?.total) / sessions : 0)} tokens per session on average`}
        />
        <MetricCard icon={Zap} label="Input served from cache" value={cache_share(totals)} note="Cache reads ÷ all input tokens" />
      </div>
      {prior ? <p className="small-note analytics-prior">{prior}</p> : null}
      <TrendPanel points={lists.daily} onDay={on_day} />
      <div className="two-column-grid">
        <section className="panel">
          <SectionHeading eyebrow="MODEL MIX" title="Where your tokens go" />
          <BreakdownList rows={lists.models} total={totals?.total} onChoose={on_model} />
        </section>
        <section className="panel">
          <SectionHeading eyebrow="BY PROJECT" title="Your busiest workspaces" />
          <ProjectRanking projects={lists.projects} onChoose={on_project} />
        </section>
      </div>
      <div className="two-column-grid">
        <section className="panel">
          <SectionHeading eyebrow="DAILY RHYTHM" title="By hour of day" />
          <RhythmChart rows={lists.hours} />
        </section>
        <section className="panel">
          <SectionHeading eyebrow="WEEKLY RHYTHM" title="By day of week" />
          <RhythmChart rows={lists.weekdays} />
        </section>
      </div>
      <div className="two-column-grid">
        <section className="panel">
          <SectionHeading eyebrow="PROVIDERS" title="Across your tools" />
          <BreakdownList rows={lists.providers} total={totals?.total} onChoose={on_provider} />
        </section>
        <section className="panel">
          <SectionHeading eyebrow="TAKE A CLOSER LOOK" title="Highest-usage sessions" />
          <TopSessions sessions={lists.top_sessions} onChoose={on_session} />
        </section>
      </div>
    </div>
  );
}

const TopSessions = memo(function TopSessions({
  sessions,
  onChoose,
}: {
  sessions: SessionRow[];
  onChoose: (id: string) => void;
}) {
  return (
    <div className="rankings">
      {sessions.map((session, index) => (
        <button key={`${session.id}-${index}`} type="button" className="ranking" onClick={() => onChoose(String(session.id))}>
          <ProviderIcon provider={session.provider} />
          <span className="ranking-name">
            <strong>{session.name ?? ""}</strong>
            <small>{session.project ?? ""}</small>
          </span>
          <b className="mono">{format_compact(session.usage?.total)}</b>
          <ChevronRight size={14} aria-hidden="true" />
        </button>
      ))}
    </div>
  );
});

const ProjectRanking = memo(function ProjectRanking({
  projects,
  onChoose,
}: {
  projects: ProjectRow[];
  onChoose: (path: string) => void;
}) {
  return (
    <div className="rankings">
      {busiest_projects(projects).map(({ project, rank, colour }) => (
        <button
          key={`${project.path}-${rank}`}
          type="button"
          className="ranking project-ranking"
          onClick={() => onChoose(typeof project.path === "string" ? project.path : "")}
        >
          <span className="ranking-index mono">{rank}</span>
          <i className="project-color" style={{ background: colour }} aria-hidden="true" />
          <span className="ranking-name">
            <strong>{project.name ?? ""}</strong>
            <small>{`${num(project.sessions)} sessions`}</small>
          </span>
          <Sparkline values={Array.isArray(project.sparkline) ? project.sparkline : []} colour={colour} width={65} height={22} />
          <b className="mono">{format_compact(project.usage?.total)}</b>
          <ArrowUpRight size={13} aria-hidden="true" />
        </button>
      ))}
    </div>
  );
});
