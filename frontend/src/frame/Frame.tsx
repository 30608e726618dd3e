import { useEffect, useRef } from "react";
import type { ShellApi } from "../state/shell-api";
import { Banners } from "./Banners";
import { CommandPalette } from "./CommandPalette";
import { ExportDialog } from "./ExportDialog";
import { HelpDialog } from "./HelpDialog";
import { PageArea } from "./PageArea";
import { SaveViewDialog } from "./SaveViewDialog";
import { Sidebar } from "./Sidebar";
import { Toast } from "./Toast";
import { Topbar } from "./Topbar";
import { dialog_in_page, handle_shortcut } from "./shortcuts";
import { SourceDialog } from "../pages/sources/SourceDialog";

export function Frame({ shell }: { shell: ShellApi }) {
  const current = useRef(shell);
  current.current = shell;

  useEffect(() => {
    const on_key = (event: KeyboardEvent) => {
      const s = current.current;
      handle_shortcut(event, {
        dialog_open: dialog_in_page,
        palette_open: () => s.palette.open,
        show_page: s.set_page,
        toggle_palette: () => s.set_palette({ open: !s.palette.open }),
        open_export: () => s.open_export(),
        close_palette: () => s.set_palette({ open: false }),
        close_row_menu: () => s.set_row_menu_open(false),
      });
    };
    window.addEventListener("keydown", on_key);
    return () => window.removeEventListener("keydown", on_key);
  }, []);

  return (
    <div className="app-shell">
      <Sidebar shell={shell} />
      <div className="main-shell">
        <Topbar shell={shell} />
        <Banners shell={shell} />
        <PageArea shell={shell} />
      </div>
      <Toast text={shell.toast} onDismiss={shell.clear_toast} />
      <CommandPalette shell={shell} />
      <ExportDialog shell={shell} />
      <SaveViewDialog shell={shell} />
      <HelpDialog shell={shell} />
      <SourceDialog
        open={shell.source_dialog.open}
        source={shell.source_dialog.source}
        demo={shell.demo}
        onClose={shell.close_source_dialog}
        run_action={shell.run_action}
        show_toast={shell.show_toast}
      />
    </div>
  );
}
