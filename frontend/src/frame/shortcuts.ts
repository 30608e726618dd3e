// The window's keyboard shortcuts. The command key of the original layout is Ctrl here; Meta works too.
import { PAGES, type PageName } from "../lib/constants";

export interface ShortcutTarget {
  dialog_open(): boolean;
  palette_open(): boolean;
  show_page(page: PageName): void;
  toggle_palette(): void;
  open_export(): void;
  close_palette(): void;
  close_row_menu(): void;
}

export function dialog_in_page(): boolean {
  return document.querySelector('[role="dialog"]') !== null;
}

export function handle_shortcut(event: KeyboardEvent, target: ShortcutTarget): void {
  const command = event.ctrlKey || event.metaKey;
  if (command && event.key === ",") {
    if (!target.dialog_open()) {
      event.preventDefault();
      target.show_page("Settings");
    }
    return;
  }
  if (event.key === "Escape") {
    target.close_palette();
    target.close_row_menu();
    return;
  }
  if (target.dialog_open() && !(command && event.key.toLowerCase() === "k" && target.palette_open())) return;
  if (!command || event.altKey) return;
  const key = event.key.toLowerCase();
  if (key === "k") {
    event.preventDefault();
    target.toggle_palette();
  } else if (key === "e") {
    event.preventDefault();
    target.open_export();
  } else if (/^[1-8]$/.test(key)) {
    event.preventDefault();
    target.show_page(PAGES[Number(key) - 1].name);
  }
}
