// Shows the one page of the stored view state with what the frame hands to it.
import type { ShellApi } from "../state/shell-api";
import { AnalyticsPage } from "./analytics/AnalyticsPage";
import { BudgetsPage } from "./budgets/BudgetsPage";
import { ComparePage } from "./compare/ComparePage";
import { LivePage } from "./live/LivePage";
import { ProjectsPage } from "./projects/ProjectsPage";
import { SessionsPage } from "./sessions/SessionsPage";
import { SettingsPage } from "./settings/SettingsPage";
import { SourcesPage } from "./sources/SourcesPage";

export function PageView({ shell }: { shell: ShellApi }) {
  const other_workspace = () => shell.switch_workspace(!shell.demo);
  switch (shell.page) {
    case "Live":
      return <LivePage shell={shell} />;
    case "Sessions":
      return <SessionsPage shell={shell} />;
    case "Analytics":
      return (
        <AnalyticsPage
          snapshot={shell.snapshot}
          filter={shell.filter}
          update_filter={shell.update_filter}
          drill_down={shell.drill_down}
          select_session={shell.select_session}
          open_export={() => shell.open_export()}
        />
      );
    case "Projects":
      return (
        <ProjectsPage
          snapshot={shell.snapshot}
          drill_down={shell.drill_down}
          run_action={shell.run_action}
          show_toast={shell.show_toast}
        />
      );
    case "Compare":
      return (
        <ComparePage
          snapshot={shell.snapshot}
          compare={shell.compare}
          set_compare={shell.set_compare}
          demo={shell.demo}
          filter={shell.filter}
          select_session={shell.select_session}
        />
      );
    case "Budgets & Limits":
      return <BudgetsPage snapshot={shell.snapshot} run_action={shell.run_action} />;
    case "Sources":
      return (
        <SourcesPage
          snapshot={shell.snapshot}
          run_action={shell.run_action}
          busy={shell.busy}
          open_source_dialog={shell.open_source_dialog}
          switch_workspace={other_workspace}
          demo={shell.demo}
          paused={shell.paused}
          toggle_monitoring={shell.toggle_monitoring}
        />
      );
    case "Settings":
      return (
        <SettingsPage
          snapshot={shell.snapshot}
          run_action={shell.run_action}
          show_sources={() => shell.set_page("Sources")}
          switch_workspace={other_workspace}
          demo={shell.demo}
          open_export={() => shell.open_export()}
          tab={shell.settings_tab}
          set_tab={shell.set_settings_tab}
        />
      );
  }
}
