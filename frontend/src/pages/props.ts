// What the frame hands to each page.
import type { Filter } from "../lib/filters";
import type { ShellApi } from "../state/shell-api";
import type { Snapshot, SourceRow } from "../state/snapshot";

type Run = ShellApi["run_action"];

// Live and Sessions share one view that reads the window's whole state.
export interface WorkspacePageProps {
  shell: ShellApi;
}

export interface AnalyticsPageProps {
  snapshot: Snapshot | null;
  filter: Filter;
  update_filter: (change: Filter) => void;
  drill_down: (change: Filter) => void;
  select_session: (id: string) => void;
  open_export: () => void;
}

export interface ProjectsPageProps {
  snapshot: Snapshot | null;
  drill_down: (change: Filter) => void;
  run_action: Run;
  show_toast: (text: string) => void;
}

export interface ComparePageProps {
  snapshot: Snapshot | null;
  compare: string[];
  set_compare: (ids: string[]) => void;
  demo: boolean;
  filter: Filter;
  select_session: (id: string) => void;
}

export interface BudgetsPageProps {
  snapshot: Snapshot | null;
  run_action: Run;
}

export interface SourcesPageProps {
  snapshot: Snapshot | null;
  run_action: Run;
  busy: boolean;
  open_source_dialog: (source?: SourceRow | null) => void;
  switch_workspace: () => void;
  demo: boolean;
  paused: boolean;
  toggle_monitoring: () => Promise<void>;
}

export interface SettingsPageProps {
  snapshot: Snapshot | null;
  run_action: Run;
  show_sources: () => void;
  switch_workspace: () => void;
  demo: boolean;
  open_export: () => void;
  // The tab kept across restarts.
  tab: string;
  set_tab: (tab: string) => void;
}
