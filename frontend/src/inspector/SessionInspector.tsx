// The panel beside the session list that explains one session.
import {
  AlertTriangle,
  Copy,
  Download,
  ExternalLink,
  Filter as FilterIcon,
  Folder,
  Loader2,
  PanelRight,
  ShieldCheck,
  Star,
  X,
} from "lucide-react";
import { useState } from "react";
import { IconButton, ProviderIcon, StatePill } from "../components/controls";
import { EmptyState } from "../components/states";
import { provider_label } from "../lib/format";
import type { DetailRange } from "../state/load-coordinator";
import type { ShellApi } from "../state/shell-api";
import { text } from "../state/snapshot";
import { error_text, normalize_error } from "../transport/errors";
import { reveal_file } from "../transport/transport";
import { ContextTab } from "./ContextTab";
import { as_detail, texts, type SessionDetail } from "./detail";
import { EventsTab } from "./EventsTab";
import { known_tab, strip_provider, TABS, type Tab } from "./inspector-helpers";
import { ModelsTab } from "./ModelsTab";
import { OverviewTab, type NotesDrafts } from "./OverviewTab";
import { RelationsTab } from "./RelationsTab";
import { TimelineTab } from "./TimelineTab";
import "./inspector.css";

export interface IntervalForm {
  from: string;
  through: string;
}

const EMPTY_FORM: IntervalForm = { from: "", through: "" };

export function SessionInspector({ shell, on_close }: { shell: ShellApi; on_close: () => void }) {
  const detail = as_detail(shell.detail);
  const error = shell.detail_error_text;
  return (
    <aside className="inspector" aria-label="Session inspector">
      <div className="inspector-bar">
        <span>
          <PanelRight size={13} aria-hidden="true" /> SESSION INSPECTOR
        </span>
        <IconButton icon={X} label="Close session inspector" onClick={on_close} />
      </div>
      {error !== "" ? (
        <EmptyState icon={AlertTriangle} title="Session unavailable" description={error} />
      ) : detail === null ? (
        <div className="inspector-loading">
          <Loader2 size={15} className="spin" aria-hidden="true" /> Reading session metadata…
        </div>
      ) : (
        <InspectorContent shell={shell} detail={detail} />
      )}
    </aside>
  );
}

function InspectorContent({ shell, detail }: { shell: ShellApi; detail: SessionDetail }) {
  const session = detail.session;
  const tab = known_tab(shell.inspector_tab);
  const [drafts, set_drafts] = useState<NotesDrafts>(() => drafts_of(detail));
  const [editing, set_editing] = useState(false);
  const [selected_event, set_selected_event] = useState<string | null>(null);
  const [cumulative, set_cumulative] = useState(false);
  const [form, set_form] = useState<IntervalForm>(EMPTY_FORM);

  // A new session (or the same one arriving after the detail was cleared) starts fresh; the
  // periodic reloads of the same detail leave the drafts alone. This component mounts anew after
  // every clear, so its first render is already fresh.
  const [shown_id, set_shown_id] = useState(session.id);
  if (shown_id !== session.id) {
    set_shown_id(session.id);
    set_drafts(drafts_of(detail));
    set_editing(false);
    set_selected_event(null);
  }

  const range = shell.detail_range;
  const ranged = Boolean(range.from || range.to);
  const set_range = (next: DetailRange) => shell.set_detail_range(next);
  const reset_range = () => {
    set_range({});
    set_form(EMPTY_FORM);
  };

  return (
    <>
      <InspectorHeader shell={shell} detail={detail} />
      <div className="inspector-tabs" role="tablist" aria-label="Session inspector sections">
        {TABS.map((name) => (
          <button
            key={name}
            type="button"
            role="tab"
            aria-selected={tab === name}
            className={tab === name ? "active" : undefined}
            onClick={() => shell.set_inspector_tab(name)}
          >
            {name}
          </button>
        ))}
      </div>
      <div className="inspector-body" role="tabpanel" aria-label={tab}>
        {ranged ? (
          <div className="interval-banner">
            <FilterIcon size={12} aria-hidden="true" />
            <span>Selected interval</span>
            <button type="button" className="text-button" onClick={reset_range}>
              Reset <X size={11} aria-hidden="true" />
            </button>
          </div>
        ) : null}
        <TabContent
          tab={tab}
          shell={shell}
          detail={detail}
          notes={{ drafts, set_drafts, editing, set_editing }}
          events={{ selected: selected_event, set_selected: set_selected_event }}
          timeline={{ cumulative, set_cumulative, form, set_form, set_range, reset_range }}
          show_tab={(next: Tab) => shell.set_inspector_tab(next)}
        />
      </div>
      <footer className="inspector-footer">
        <ShieldCheck size={12} aria-hidden="true" /> LOCAL METADATA · SOURCE LOGS UNCHANGED
      </footer>
    </>
  );
}

function drafts_of(detail: SessionDetail): NotesDrafts {
  const session = detail.session;
  return { alias: text(session.name), notes: text(session.notes), tags: texts(session.tags).join(", ") };
}

function TabContent({
  tab,
  shell,
  detail,
  notes,
  events,
  timeline,
  show_tab,
}: {
  tab: Tab;
  shell: ShellApi;
  detail: SessionDetail;
  notes: Parameters<typeof OverviewTab>[0]["notes"];
  events: Parameters<typeof EventsTab>[0]["selection"];
  timeline: Parameters<typeof TimelineTab>[0]["state"];
  show_tab: (tab: Tab) => void;
}) {
  switch (tab) {
    case "Overview":
      return <OverviewTab shell={shell} detail={detail} notes={notes} show_tab={show_tab} />;
    case "Timeline":
      return <TimelineTab shell={shell} detail={detail} state={timeline} />;
    case "Events":
      return <EventsTab shell={shell} detail={detail} selection={events} />;
    case "Models":
      return <ModelsTab detail={detail} />;
    case "Context":
      return <ContextTab detail={detail} />;
    case "Relations":
      return <RelationsTab detail={detail} open={(id) => open_related(shell, id)} />;
  }
}

// A related session opens in the inspector under the same detail range.
function open_related(shell: ShellApi, id: string) {
  const range = shell.detail_range;
  shell.select_session(id);
  shell.set_detail_range(range);
}

function InspectorHeader({ shell, detail }: { shell: ShellApi; detail: SessionDetail }) {
  const session = detail.session;
  const pinned = session.pinned === true;
  const bare_id = strip_provider(session.id);
  const copy = async () => {
    try {
      await navigator.clipboard.writeText(bare_id);
      shell.show_toast("Session ID copied");
    } catch {
      shell.show_toast("Clipboard unavailable");
    }
  };
  const reveal = async () => {
    try {
      await reveal_file(text(session.source_path));
    } catch (failure) {
      shell.show_toast(error_text(normalize_error(failure)));
    }
  };
  return (
    <div className="inspector-header">
      <div className="inspector-project">
        <Folder size={12} aria-hidden="true" />
        <span>{text(session.project) || "Unassigned project"}</span>
        <StatePill state={session.state} />
      </div>
      <h2>{text(session.name) || session.id.slice(0, 24)}</h2>
      <div className="inspector-meta">
        <ProviderIcon provider={session.provider} />
        <span>{provider_label(session.provider)}</span>
        <span className="dot-separator">·</span>
        <span>{text(session.profile)}</span>
        <span className="dot-separator">·</span>
        <span className="mono">{bare_id.slice(0, 8)}</span>
        <IconButton icon={Copy} label="Copy session ID" size={12} onClick={() => void copy()} />
      </div>
      <div className="inspector-actions">
        <button
          type="button"
          className={`button small${pinned ? " amber" : ""}`}
          onClick={() => void shell.run_action("annotate", { id: session.id, pinned: !pinned })}
        >
          <Star size={12} aria-hidden="true" fill={pinned ? "currentColor" : "none"} />
          {pinned ? "Pinned" : "Pin session"}
        </button>
        <button type="button" className="button small" onClick={() => shell.add_to_compare(session.id)}>
          Compare
        </button>
        <IconButton icon={Download} label="Export this session" onClick={() => shell.open_export([session.id])} />
        <IconButton icon={ExternalLink} label="Reveal source file" onClick={() => void reveal()} />
      </div>
    </div>
  );
}
