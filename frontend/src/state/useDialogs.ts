// The open flags and kept inputs of the window's global dialogs and menus.
import { useState } from "react";
import type { ExportState, ShellApi } from "./shell-api";
import type { SourceRow } from "./snapshot";

export type DialogState = Pick<
  ShellApi,
  | "open_export"
  | "export_state"
  | "set_export_state"
  | "open_source_dialog"
  | "source_dialog"
  | "close_source_dialog"
  | "palette"
  | "set_palette"
  | "help_open"
  | "set_help_open"
  | "save_view"
  | "set_save_view"
  | "row_menu_open"
  | "set_row_menu_open"
  | "advanced_filters_open"
  | "set_advanced_filters_open"
>;

export interface Dialogs extends DialogState {
  // "navigate" from the shell closes these before it shows its page or the Help dialog.
  close_for_navigation(): void;
}

export function useDialogs(): Dialogs {
  const [palette, set_palette] = useState({ open: false, query: "" });
  const [help_open, set_help_open] = useState(false);
  const [save_view, set_save_view] = useState({ open: false, name: "" });
  const [source_dialog, set_source_dialog] = useState<{ open: boolean; source: SourceRow | null }>({
    open: false,
    source: null,
  });
  // The format is kept for the life of the window; the switches start on and off.
  const [export_state, set_export] = useState<ExportState>({
    open: false,
    session_ids: null,
    format: "csv",
    redact_paths: true,
    redact_labels: false,
    note: "",
  });
  const [row_menu_open, set_row_menu_open] = useState(false);
  const [advanced_filters_open, set_advanced_filters_open] = useState(false);

  return {
    open_export: (session_ids) => set_export((state) => ({ ...state, open: true, session_ids: session_ids ?? null })),
    export_state,
    set_export_state: (change) => set_export((state) => ({ ...state, ...change })),
    open_source_dialog: (source) => set_source_dialog({ open: true, source: source ?? null }),
    source_dialog,
    close_source_dialog: () => set_source_dialog((state) => ({ ...state, open: false })),
    palette,
    set_palette: (change) => set_palette((state) => ({ ...state, ...change })),
    help_open,
    set_help_open,
    save_view,
    set_save_view: (change) => set_save_view((state) => ({ ...state, ...change })),
    row_menu_open,
    set_row_menu_open,
    advanced_filters_open,
    set_advanced_filters_open,
    close_for_navigation: () => {
      set_palette((state) => ({ ...state, open: false }));
      set_source_dialog((state) => ({ ...state, open: false }));
      set_export((state) => ({ ...state, open: false }));
    },
  };
}
