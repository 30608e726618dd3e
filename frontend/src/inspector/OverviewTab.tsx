import { ArrowRight, Tag, Zap } from "lucide-react";
import type { FormEvent } from "react";
import { Badge, Field } from "../components/controls";
import { UsageChart } from "../components/UsageChart";
import type { ChartPoint } from "../components/chart-helpers";
import {
  cost_note,
  format_compact,
  format_cost,
  format_day,
  format_duration,
  format_number,
  format_time,
  model_label,
} from "../lib/format";
import type { ShellApi } from "../state/shell-api";
import { text } from "../state/snapshot";
import { CoveragePanel, MiniHeading, UsageRow } from "./CoveragePanel";
import { items, num, texts, usage_of, type SessionDetail } from "./detail";
import { cache_ratio, parse_tags, share_of, type Tab } from "./inspector-helpers";
import { useChartSeries } from "./useChartSeries";

export interface NotesDrafts {
  alias: string;
  tags: string;
  notes: string;
}

export const ALIAS_LIMIT = 180;

const SEGMENTS = [
  { key: "input", label: "Input · uncached", colour: "var(--amber)" },
  { key: "cache_read", label: "Cache read", colour: "var(--mint)" },
  { key: "cache_write", label: "Cache write", colour: "var(--purple)" },
  { key: "output", label: "Output", colour: "var(--blue)" },
] as const;

export function OverviewTab({
  shell,
  detail,
  notes,
  show_tab,
}: {
  shell: ShellApi;
  detail: SessionDetail;
  notes: {
    drafts: NotesDrafts;
    set_drafts: (next: NotesDrafts) => void;
    editing: boolean;
    set_editing: (next: boolean) => void;
  };
  show_tab: (tab: Tab) => void;
}) {
  const session = detail.session;
  const usage = usage_of(session.usage);
  const unknown = texts(usage.unknown_fields);
  const total = num(usage.total);
  const unpriced = num(usage.unpriced_tokens) === total && total > 0;
  const ratio = cache_ratio(usage);
  const subagents = num(session.subagents);
  const models = texts(session.models);
  const series = useChartSeries(items(detail.timeline), false);
  return (
    <>
      <div className="inspector-stats">
        <div>
          <span className="eyebrow">OBSERVED TOKENS</span>
          <strong>{`${unknown.length > 0 ? "≥ " : ""}${format_compact(total)}`}</strong>
          <small>{`${format_number(usage.events)} usage events`}</small>
        </div>
        <div>
          <span className="eyebrow">API-EQUIVALENT COST</span>
          <strong className="amber-text">{unpriced ? "Unpriced" : format_cost(usage)}</strong>
          <small>{cost_note(usage, "Known model rates")}</small>
        </div>
      </div>
      <section className="inspector-section">
        <MiniHeading title="Usage over time" aside={`${format_duration(session.elapsed_seconds)} span`} />
        <UsageChart points={series.points as ChartPoint[]} height={138} />
        <div className="chart-legend">
          <i style={{ background: "var(--amber)" }} aria-hidden="true" />
          <span>Observed tokens</span>
          <span className="legend-hint">
            {`${format_day(text(session.first_at))} · ${format_time(text(session.first_at))}–${format_time(text(session.last_at))}`}
          </span>
        </div>
      </section>
      <section className="inspector-section">
        <MiniHeading title="Token breakdown" aside="Own usage" />
        <div className="composition-bar">
          {SEGMENTS.map((segment) => (
            <i
              key={segment.key}
              style={{ width: `${share_of(num(usage[segment.key]), total)}%`, background: segment.colour }}
              title={`${segment.key}: ${format_number(usage[segment.key])} tokens`}
            />
          ))}
        </div>
        {SEGMENTS.map((segment) => (
          <UsageRow
            key={segment.key}
            label={segment.label}
            value={usage[segment.key]}
            colour={segment.colour}
            unknown={unknown.includes(segment.key)}
          />
        ))}
        {num(usage.reasoning) > 0 ? (
          <div className="usage-subrow">
            <span>Includes reasoning</span>
            <b>{format_number(usage.reasoning)}</b>
          </div>
        ) : null}
        <div className="cache-callout">
          <span className="cache-icon">
            <Zap size={12} aria-hidden="true" />
          </span>
          <div>
            <strong>
              {ratio === null ? "Cache ratio unavailable" : `${ratio.toFixed(1)}% of input served from cache`}
            </strong>
            <p>Cache reads ÷ all input tokens, including cache writes.</p>
          </div>
        </div>
      </section>
      <section className="inspector-section">
        <MiniHeading title="Session details" />
        <dl className="detail-list">
          <div>
            <dt>First activity</dt>
            <dd>{`${format_day(text(session.first_at))}, ${format_time(text(session.first_at))}`}</dd>
          </div>
          <div>
            <dt>Last activity</dt>
            <dd>{`${format_day(text(session.last_at))}, ${format_time(text(session.last_at))}`}</dd>
          </div>
          <div>
            <dt>Elapsed span</dt>
            <dd>{format_duration(session.elapsed_seconds)}</dd>
          </div>
          <div>
            <dt>Estimated activity</dt>
            <dd>{format_duration(session.active_seconds)}</dd>
          </div>
          <div>
            <dt>Reported requests</dt>
            <dd>
              {typeof detail.request_duration_ms === "number"
                ? `${(detail.request_duration_ms / 1000).toFixed(1)} sec`
                : "Duration unavailable"}
            </dd>
          </div>
          <div>
            <dt>Subagents</dt>
            <dd>
              {subagents > 0 ? (
                <button type="button" className="text-button" onClick={() => show_tab("Relations")}>
                  {subagents} identified <ArrowRight size={11} aria-hidden="true" />
                </button>
              ) : (
                "None identified"
              )}
            </dd>
          </div>
          <div>
            <dt>Models</dt>
            <dd>{models.length > 0 ? models.map(model_label).join(", ") : "Unknown"}</dd>
          </div>
        </dl>
        <p className="small-note">
          Estimated activity sums bounded intervals between observed events. It is not a measure of human working time.
        </p>
      </section>
      <NotesSection shell={shell} detail={detail} notes={notes} />
      <CoveragePanel detail={detail} />
    </>
  );
}

function NotesSection({
  shell,
  detail,
  notes,
}: {
  shell: ShellApi;
  detail: SessionDetail;
  notes: Parameters<typeof OverviewTab>[0]["notes"];
}) {
  const { drafts, set_drafts, editing, set_editing } = notes;
  const session = detail.session;
  const tags = texts(session.tags);
  const saved_notes = text(session.notes);
  const submit = async (event: FormEvent) => {
    event.preventDefault();
    const answer = await shell.run_action(
      "annotate",
      { id: session.id, alias: drafts.alias.trim(), notes: drafts.notes, tags: parse_tags(drafts.tags) },
      "Session details saved",
    );
    if (answer !== undefined) set_editing(false);
  };
  return (
    <section className="inspector-section">
      <MiniHeading
        title="Your notes & labels"
        aside={
          <button type="button" className="text-button" onClick={() => set_editing(!editing)}>
            {editing ? "Cancel" : "Edit"}
          </button>
        }
      />
      {editing ? (
        <form className="annotation-form" onSubmit={(event) => void submit(event)}>
          <Field label="Session alias">
            <input
              type="text"
              maxLength={ALIAS_LIMIT}
              value={drafts.alias}
              onChange={(event) => set_drafts({ ...drafts, alias: event.target.value })}
            />
          </Field>
          <Field label="Tags" hint="Separate tags with commas.">
            <input
              type="text"
              placeholder="frontend, research"
              value={drafts.tags}
              onChange={(event) => set_drafts({ ...drafts, tags: event.target.value })}
            />
          </Field>
          <Field label="Notes">
            <textarea
              rows={3}
              placeholder="What should future you know?"
              value={drafts.notes}
              onChange={(event) => set_drafts({ ...drafts, notes: event.target.value })}
            />
          </Field>
          <button type="submit" className="button primary small">
            Save locally
          </button>
        </form>
      ) : (
        <>
          {tags.length > 0 ? (
            <div className="session-tags">
              {tags.map((tag) => (
                <Badge key={tag}>
                  <Tag size={10} aria-hidden="true" /> {tag}
                </Badge>
              ))}
            </div>
          ) : null}
          <p className={`notes-text${saved_notes === "" ? " muted" : ""}`}>
            {saved_notes === "" ? "Add a note to give this session a little context." : saved_notes}
          </p>
        </>
      )}
    </section>
  );
}
