// All view state of one window, with the loads that keep it fresh.
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { useDialogs } from "./useDialogs";
import { PAGES, type PageName } from "../lib/constants";
import { is_filter_object, merge_filter, type Filter } from "../lib/filters";
import { set_reporting_zone } from "../lib/format";
import { useStoredState } from "../lib/storage";
import { error_text, type FrontendError } from "../transport/errors";
import {
  dispatch_request,
  in_desktop_shell,
  listen_event,
  monitoring_status,
  set_monitoring,
  type Unlisten,
} from "../transport/transport";
import { useSharedError } from "../components/SharedErrorSlot";
import { LoadCoordinator, type DetailRange, type EventQuery, type LatestValues } from "./load-coordinator";
import type { SavedView, ShellApi } from "./shell-api";
import type { Snapshot } from "./snapshot";

const DEFAULT_COLUMNS = { model: true, tokens: true, cost: true, activity: true };
const EMPTY_QUERY: EventQuery = { search: "", offset: 0 };
const COMPARE_LIMIT = 4;

const as_array = <T,>(value: unknown): T[] => (Array.isArray(value) ? (value as T[]) : []);

export function useShellState(): ShellApi {
  const slot = useSharedError();

  const [stored_page, set_page_state] = useStoredState<PageName>("page", "Live");
  const [stored_demo, set_demo] = useStoredState<boolean>("demo", false);
  const [stored_filter, set_filter] = useStoredState<Filter>("filter", {});
  const [selected, set_selected] = useStoredState<string | null>("selected", null);
  const [inspector_width, set_inspector_width] = useStoredState<number>("inspector-width", 380);
  const [columns, set_columns] = useStoredState<Record<string, boolean>>("columns", DEFAULT_COLUMNS);
  const [saved_views, set_saved_views] = useStoredState<SavedView[]>("saved-views", []);
  const [compare, set_compare] = useStoredState<string[]>("compare", []);
  const [inspector_tab, set_inspector_tab] = useStoredState<string>("inspector-tab", "Overview");
  const [settings_tab, set_settings_tab] = useStoredState<string>("settings-tab", "General");

  // A stored value of the wrong shape must not stop the window.
  const page = PAGES.some((entry) => entry.name === stored_page) ? stored_page : "Live";
  const demo = stored_demo === true;
  const filter = is_filter_object(stored_filter) ? stored_filter : {};
  const selected_id = typeof selected === "string" ? selected : null;

  const [snapshot, set_snapshot] = useState<Snapshot | null>(null);
  const [snapshot_error, set_snapshot_error] = useState<FrontendError | null>(null);
  const [snapshot_error_text, set_snapshot_error_text] = useState("");
  const [loading, set_loading] = useState(true);
  const [busy, set_busy] = useState(false);
  const [paused, set_paused_state] = useState(false);
  const [detail, set_detail] = useState<unknown>(null);
  const [detail_error_text, set_detail_error_text] = useState("");
  const [detail_range, set_detail_range] = useState<DetailRange>({});
  const [event_query, set_event_query_state] = useState<EventQuery>(EMPTY_QUERY);
  const [toast, set_toast] = useState("");
  const [recovery_copy, set_recovery_copy] = useState("");

  const dialogs = useDialogs();
  const { set_export_state, close_for_navigation, set_help_open } = dialogs;

  const latest = useRef<LatestValues>({
    filter,
    demo,
    selected: selected_id,
    detail_range,
    paused,
    event_query,
  });
  latest.current = { filter, demo, selected: selected_id, detail_range, paused, event_query };

  const set_paused = useCallback((next: boolean) => {
    latest.current = { ...latest.current, paused: next };
    set_paused_state(next);
  }, []);

  const coordinator = useMemo(
    () =>
      new LoadCoordinator(
        (command, args, demo_flag) => dispatch_request(command, args, demo_flag),
        () => latest.current,
        {
          snapshot: set_snapshot,
          snapshot_error: (error, text) => {
            set_snapshot_error(error);
            set_snapshot_error_text(text);
          },
          loading: set_loading,
          detail: set_detail,
          detail_error: set_detail_error_text,
          busy: set_busy,
          toast: set_toast,
          shared_error: (error) => (error ? slot.set_error(error) : slot.clear_error()),
          paused: set_paused,
        },
      ),
    // The slot's operations are stable; the coordinator lives as long as the window.
    [],
  );

  // Start: the first snapshot after the debounce, the poll, the monitoring state and the events.
  useEffect(() => {
    let ended = false;
    coordinator.start();
    monitoring_status().then(
      (status) => {
        if (!ended) set_paused(status?.paused === true);
      },
      () => {},
    );
    const unlisteners: Unlisten[] = [];
    if (in_desktop_shell) {
      const subscribe = (event: string, handler: (payload: unknown) => void) => {
        listen_event(event, handler).then(
          (unlisten) => {
            // A subscription that completes after the window ended is dropped at once.
            if (ended) unlisten();
            else unlisteners.push(unlisten);
          },
          () => {},
        );
      };
      subscribe("index-updated", (payload) => coordinator.index_updated(payload));
      subscribe("index-error", (payload) => coordinator.index_error(payload));
      subscribe("navigate", (payload) => navigate_ref.current(payload));
    }
    return () => {
      ended = true;
      coordinator.stop();
      for (const unlisten of unlisteners) unlisten();
    };
  }, [coordinator, set_paused]);

  // The detail follows the selection, workspace, detail range and filter at once.
  const detail_key = JSON.stringify([selected_id, demo, detail_range, filter]);
  const first_detail = useRef(true);
  useEffect(() => {
    if (!first_detail.current) {
      set_event_query_state((query) => (query.search === "" && query.offset === 0 ? query : EMPTY_QUERY));
    }
    first_detail.current = false;
    coordinator.reload_detail_now();
  }, [coordinator, detail_key]);

  // The event search waits for a pause in typing. The first detail load already carries the
  // starting query, so the mount schedules no second one.
  const query_key = JSON.stringify(event_query);
  const first_query = useRef(true);
  useEffect(() => {
    if (first_query.current) {
      first_query.current = false;
      return;
    }
    coordinator.schedule_detail();
  }, [coordinator, query_key]);

  // Settings carried by the snapshot.
  const settings = snapshot?.settings ?? null;
  if (typeof settings?.timezone === "string") set_reporting_zone(settings.timezone);
  const has_settings = settings !== null && typeof settings === "object";
  const theme = settings?.theme;
  const density = settings?.density;
  useEffect(() => {
    const root = document.documentElement;
    if (typeof theme === "string") root.setAttribute("data-theme", theme);
    if (typeof density === "string") root.setAttribute("data-density", density);
  }, [theme, density]);
  // The export switches follow the stored redaction settings when those change, and keep the
  // user's choice while they do not.
  const redact_paths = settings?.redact_paths;
  const redact_labels = settings?.redact_labels;
  useEffect(() => {
    if (!has_settings) return;
    set_export_state({ redact_paths: redact_paths === true, redact_labels: redact_labels === true });
    // set_export_state is a fresh closure each render; the values decide when this runs.
  }, [has_settings, redact_paths, redact_labels]);

  const set_page = useCallback((next: PageName) => set_page_state(next), [set_page_state]);

  const apply_filter = useCallback(
    (next: Filter) => {
      set_filter(next);
      latest.current = { ...latest.current, filter: next };
      coordinator.schedule_snapshot();
    },
    [coordinator, set_filter],
  );

  const update_filter = useCallback((change: Filter) => apply_filter(merge_filter(filter, change)), [apply_filter, filter]);
  const replace_filter = useCallback((next: Filter) => apply_filter(is_filter_object(next) ? next : {}), [apply_filter]);

  const drill_down = useCallback(
    (change: Filter) => {
      update_filter(change);
      set_page("Sessions");
      set_selected(null);
    },
    [update_filter, set_page, set_selected],
  );

  const select_session = useCallback(
    (id: string | null) => {
      set_detail_range({});
      set_selected(id);
      if (id !== null && page !== "Live" && page !== "Sessions") set_page("Sessions");
    },
    [page, set_page, set_selected],
  );

  const switch_workspace = useCallback(
    (next: boolean) => {
      set_demo(next);
      set_selected(null);
      set_filter({});
      set_compare([]);
      set_snapshot(null);
      latest.current = { ...latest.current, demo: next, filter: {}, selected: null };
      coordinator.forget_snapshot();
      coordinator.schedule_snapshot();
    },
    [coordinator, set_compare, set_demo, set_filter, set_selected],
  );

  const show_toast = useCallback((text: string) => coordinator.show_toast(text), [coordinator]);

  const add_to_compare = useCallback(
    (id: string) => {
      const list = as_array<string>(compare);
      if (list.includes(id)) return show_toast("Already in your comparison");
      if (list.length >= COMPARE_LIMIT) return show_toast("Compare up to four sessions. Remove one to add another.");
      set_compare([...list, id]);
      show_toast("Added to Compare");
    },
    [compare, set_compare, show_toast],
  );

  const toggle_monitoring = useCallback(async () => {
    const next = !latest.current.paused;
    try {
      await set_monitoring(next);
      set_paused(next);
    } catch (failure) {
      show_toast(error_text(failure));
    }
  }, [set_paused, show_toast]);

  const navigate_ref = useRef<(payload: unknown) => void>(() => {});
  navigate_ref.current = (payload: unknown) => {
    close_for_navigation();
    if (payload === "help") set_help_open(true);
    else if (payload === "settings") set_page("Settings");
    else set_page("Sources");
  };

  const set_event_query = useCallback((query: EventQuery) => set_event_query_state(query), []);

  return {
    page,
    set_page,
    demo,
    filter,
    selected: selected_id,
    inspector_width,
    set_inspector_width,
    columns: is_filter_object(columns) ? (columns as Record<string, boolean>) : DEFAULT_COLUMNS,
    set_columns,
    saved_views: as_array<SavedView>(saved_views),
    set_saved_views,
    compare: as_array<string>(compare),
    set_compare,
    inspector_tab,
    set_inspector_tab,
    settings_tab,
    set_settings_tab,
    snapshot,
    snapshot_error,
    snapshot_error_text,
    loading,
    busy,
    paused,
    detail,
    detail_error_text,
    detail_range,
    set_detail_range,
    event_query,
    set_event_query,
    toast,
    recovery_copy,
    set_recovery_copy,
    load_snapshot: (show_loading) => coordinator.load_snapshot(show_loading),
    load_detail: () => coordinator.load_detail(),
    run_action: (command, args, toast_text) => coordinator.run_action(command, args, toast_text),
    update_filter,
    replace_filter,
    drill_down,
    select_session,
    switch_workspace,
    add_to_compare,
    toggle_monitoring,
    show_toast,
    clear_toast: () => coordinator.clear_toast(),
    begin_busy: () => coordinator.begin_busy(),
    end_busy: () => coordinator.end_busy(),
    ...dialogs,
  };
}
