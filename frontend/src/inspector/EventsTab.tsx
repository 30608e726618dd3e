import { X } from "lucide-react";
import type { KeyboardEvent } from "react";
import { IconButton } from "../components/controls";
import { format_compact, format_cost, format_number, format_time, format_token_field, model_label } from "../lib/format";
import type { ShellApi } from "../state/shell-api";
import { text } from "../state/snapshot";
import { MiniHeading } from "./CoveragePanel";
import { items, num, texts, usage_of, type DetailEvent, type SessionDetail } from "./detail";
import { EVENT_PAGE, event_paging } from "./inspector-helpers";

const EVENT_TIME: Intl.DateTimeFormatOptions = { hour: "2-digit", minute: "2-digit", second: "2-digit" };

export function EventsTab({
  shell,
  detail,
  selection,
}: {
  shell: ShellApi;
  detail: SessionDetail;
  selection: { selected: string | null; set_selected: (id: string | null) => void };
}) {
  const events = items(detail.events);
  const query = shell.event_query;
  const matches = num(detail.event_matches);
  const chosen = events.find((event) => event.id === selection.selected) ?? null;
  return (
    <>
      <MiniHeading title="Usage events" aside={`${format_number(detail.event_count)} recorded`} />
      <div className="search-input inspector-search">
        <input
          type="search"
          aria-label="Search usage events"
          placeholder="Search model, ID, or scope…"
          value={query.search}
          onChange={(event) => shell.set_event_query({ search: event.target.value, offset: 0 })}
        />
      </div>
      <EventTable events={events} selected={selection.selected} select={selection.set_selected} />
      <div className="event-pagination">
        <span>{`${event_paging(num(detail.event_offset), events.length, matches)} of ${format_number(matches)} matching events`}</span>
        <button
          type="button"
          className="text-button"
          disabled={query.offset === 0}
          onClick={() => shell.set_event_query({ ...query, offset: Math.max(0, query.offset - EVENT_PAGE) })}
        >
          Previous events
        </button>
        <button
          type="button"
          className="text-button"
          disabled={query.offset + events.length >= matches}
          onClick={() => shell.set_event_query({ ...query, offset: query.offset + EVENT_PAGE })}
        >
          Next events
        </button>
      </div>
      {chosen ? <EventDetail event={chosen} close={() => selection.set_selected(null)} /> : null}
      <p className="small-note">Usage metadata only. Prompt bodies and tool arguments are not indexed.</p>
    </>
  );
}

function EventTable({
  events,
  selected,
  select,
}: {
  events: DetailEvent[];
  selected: string | null;
  select: (id: string) => void;
}) {
  if (events.length === 0) return <p className="small-note">No matching usage events.</p>;
  const on_key = (event: KeyboardEvent<HTMLTableRowElement>, id: string) => {
    if (event.key !== "Enter" && event.key !== " ") return;
    event.preventDefault();
    select(id);
  };
  return (
    <div className="event-table-wrap">
      <table className="data-table event-table">
        <thead>
          <tr>
            <th>Time</th>
            <th>Model</th>
            <th>Tokens</th>
            <th>Est. cost</th>
          </tr>
        </thead>
        <tbody>
          {events.map((event) => (
            <tr
              key={event.id}
              tabIndex={0}
              className={event.id === selected ? "selected" : undefined}
              onClick={() => select(event.id)}
              onKeyDown={(key) => on_key(key, event.id)}
            >
              <td>{format_time(text(event.timestamp), EVENT_TIME)}</td>
              <td>{model_label(text(event.model))}</td>
              <td>{format_compact(usage_of(event.usage).total)}</td>
              <td>{format_cost(usage_of(event.usage), 3)}</td>
            </tr>
          ))}
        </tbody>
      </table>
    </div>
  );
}

function EventDetail({ event, close }: { event: DetailEvent; close: () => void }) {
  const usage = usage_of(event.usage);
  const rows: [string, string, boolean][] = [
    ["ID", event.id, true],
    ["Model", text(event.model), false],
    ["Scope / kind", `${text(event.scope)} / ${text(event.kind)}`, false],
    ["Tokens", format_number(usage.total), false],
    ["Input / output", `${format_token_field(usage, "input")} / ${format_token_field(usage, "output")}`, false],
    [
      "Cache read / write",
      `${format_token_field(usage, "cache_read")} / ${format_token_field(usage, "cache_write")}`,
      false,
    ],
    ["Estimated cost", format_cost(usage, 6), false],
    ["Request", text(event.request_id) || "Unavailable", true],
    ["Turn", text(event.turn_id) || "Unavailable", true],
    ["Usage", event.reported === true ? "Provider reported" : "Derived increment", false],
    ["Parser", event.parser_version === null || event.parser_version === undefined ? "" : String(event.parser_version), false],
    ["Pricing version", text(event.pricing_version) || "Unpriced", false],
    ["Source", `${text(event.source_path)}:${num(event.source_line)}`, true],
  ];
  return (
    <section className="event-detail" aria-label="Event provenance">
      <MiniHeading title="Event provenance" aside={<IconButton icon={X} label="Close event details" onClick={close} />} />
      <dl className="detail-list">
        {rows.map(([term, value, mono]) => (
          <div key={term}>
            <dt>{term}</dt>
            <dd className={mono ? "break-all mono" : undefined}>{value}</dd>
          </div>
        ))}
      </dl>
      {texts(event.warnings).map((warning, index) => (
        <p key={index} className="warning-note">
          {warning}
        </p>
      ))}
      <p className="small-note">
        {`This canonical event contributes ${format_number(usage.total)} tokens once. Cache categories are exclusive of uncached input; reasoning is included in output.`}
      </p>
    </section>
  );
}
