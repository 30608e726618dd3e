import { ChevronsUpDown, CircleHelp, Command as CommandIcon, ShieldCheck } from "lucide-react";
import { PAGES, type PageEntry } from "../lib/constants";
import type { ShellApi } from "../state/shell-api";
import { enabled_sources } from "../state/snapshot";

function NavItem({ entry, shell, extra }: { entry: PageEntry; shell: ShellApi; extra?: React.ReactNode }) {
  const Icon = entry.icon;
  const active = shell.page === entry.name;
  return (
    <button
      type="button"
      className={`nav-item${active ? " active" : ""}`}
      aria-current={active ? "page" : undefined}
      onClick={() => shell.set_page(entry.name)}
    >
      <Icon size={15} aria-hidden="true" />
      <span>{entry.name}</span>
      {extra}
    </button>
  );
}

export function Sidebar({ shell }: { shell: ShellApi }) {
  const active_sessions = Number(shell.snapshot?.active_sessions) || 0;
  const [sources_page, settings_page] = [PAGES[6], PAGES[7]];
  return (
    <aside className="sidebar">
      <a
        className="brand"
        href="#live"
        onClick={(event) => {
          event.preventDefault();
          shell.set_page("Live");
        }}
      >
        <img src="/vantle.svg" alt="Vantle logo" />
        <span>
          <strong>Vantle</strong>
          <small>LOCAL INTELLIGENCE</small>
        </span>
      </a>
      <button type="button" className="workspace-switch" onClick={() => shell.set_page("Sources")}>
        <span className="workspace-avatar">{shell.demo ? "D" : "L"}</span>
        <span>
          <strong>{shell.demo ? "Demo workspace" : "Local workspace"}</strong>
          <small>{shell.demo ? "Sample data" : "Private by design"}</small>
        </span>
        <ChevronsUpDown size={13} aria-hidden="true" />
      </button>
      <div className="nav-label">WORKSPACE</div>
      <nav aria-label="Main navigation">
        {PAGES.slice(0, 6).map((entry) => {
          let extra: React.ReactNode = null;
          if (entry.name === "Live") {
            extra = (
              <>
                {active_sessions > 0 ? <span className="nav-count">{active_sessions}</span> : null}
                {shell.page === "Live" ? <span className="nav-live" aria-hidden="true" /> : null}
              </>
            );
          } else if (entry.name === "Compare" && shell.compare.length > 0) {
            extra = <span className="nav-count">{shell.compare.length}</span>;
          }
          return <NavItem key={entry.name} entry={entry} shell={shell} extra={extra} />;
        })}
      </nav>
      <div className="sidebar-bottom">
        <div className="sidebar-insight">
          <strong>
            <ShieldCheck size={12} aria-hidden="true" /> ONLY ON YOUR DEVICE
          </strong>
          <p>
            Your sessions stay yours.
            <br />
            No uploads. No API keys.
          </p>
        </div>
        <NavItem
          entry={sources_page}
          shell={shell}
          extra={<span className="source-count">{enabled_sources(shell.snapshot)}</span>}
        />
        <NavItem entry={settings_page} shell={shell} />
        <button type="button" className="nav-item" onClick={() => shell.set_help_open(true)}>
          <CircleHelp size={15} aria-hidden="true" />
          <span>Help</span>
        </button>
        <button
          type="button"
          className="command-trigger"
          onClick={() => shell.set_palette({ open: true })}
        >
          <CommandIcon size={13} aria-hidden="true" />
          <span>Quick actions</span>
          <kbd className="kbd">⌘ K</kbd>
        </button>
        <div className="sidebar-footer">
          <span className="labs-mark">K</span>
          <span>Kelvane Labs</span>
          <span className="mono">v0.1.1</span>
        </div>
      </div>
    </aside>
  );
}
