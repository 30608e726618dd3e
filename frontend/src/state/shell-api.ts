// What AppShell hands to the frame, the pages and the dialogs.
import type { Filter } from "../lib/filters";
import type { PageName } from "../lib/constants";
import type { Setter } from "../lib/storage";
import type { FrontendError } from "../transport/errors";
import type { DetailRange, EventQuery } from "./load-coordinator";
import type { Snapshot, SourceRow } from "./snapshot";

export interface SavedView {
  name: string;
  filter: Filter;
}

export interface ExportState {
  open: boolean;
  session_ids: string[] | null;
  format: "csv" | "json";
  redact_paths: boolean;
  redact_labels: boolean;
  note: string;
}

export interface ShellApi {
  // view state kept across restarts
  page: PageName;
  set_page(page: PageName): void;
  demo: boolean;
  filter: Filter;
  selected: string | null;
  inspector_width: number;
  set_inspector_width: Setter<number>;
  columns: Record<string, boolean>;
  set_columns: Setter<Record<string, boolean>>;
  saved_views: SavedView[];
  set_saved_views: Setter<SavedView[]>;
  compare: string[];
  set_compare: Setter<string[]>;
  inspector_tab: string;
  set_inspector_tab: Setter<string>;
  settings_tab: string;
  set_settings_tab: Setter<string>;

  // window state
  snapshot: Snapshot | null;
  snapshot_error: FrontendError | null;
  snapshot_error_text: string;
  loading: boolean;
  busy: boolean;
  paused: boolean;
  detail: unknown;
  detail_error_text: string;
  detail_range: DetailRange;
  set_detail_range(range: DetailRange): void;
  event_query: EventQuery;
  set_event_query(query: EventQuery): void;
  toast: string;
  recovery_copy: string;
  set_recovery_copy(path: string): void;

  // operations
  load_snapshot(show_loading: boolean): Promise<void>;
  load_detail(): Promise<void>;
  run_action<T = unknown>(command: string, args: unknown, toast?: string): Promise<T | undefined>;
  update_filter(change: Filter): void;
  replace_filter(filter: Filter): void;
  drill_down(change: Filter): void;
  select_session(id: string | null): void;
  switch_workspace(demo: boolean): void;
  add_to_compare(id: string): void;
  toggle_monitoring(): Promise<void>;
  show_toast(text: string): void;
  clear_toast(): void;
  begin_busy(): void;
  end_busy(): void;

  // dialogs
  open_export(session_ids?: string[] | null): void;
  export_state: ExportState;
  set_export_state(change: Partial<ExportState>): void;
  open_source_dialog(source?: SourceRow | null): void;
  source_dialog: { open: boolean; source: SourceRow | null };
  close_source_dialog(): void;
  palette: { open: boolean; query: string };
  set_palette(change: Partial<{ open: boolean; query: string }>): void;
  help_open: boolean;
  set_help_open(open: boolean): void;
  save_view: { open: boolean; name: string };
  set_save_view(change: Partial<{ open: boolean; name: string }>): void;
  row_menu_open: boolean;
  set_row_menu_open(open: boolean): void;
  advanced_filters_open: boolean;
  set_advanced_filters_open(open: boolean): void;
}
