import { ArrowRight, ShieldCheck, Sparkles } from "lucide-react";
import { Badge } from "../../components/controls";

export function SourceInfoCards({ demo, onSwitchWorkspace }: { demo: boolean; onSwitchWorkspace: () => void }) {
  return (
    <div className="source-info-grid">
      <section className="panel source-info-card">
        <span className="source-info-icon" aria-hidden="true">
          <ShieldCheck size={16} />
        </span>
        <h3>Private by design</h3>
        <p>
          Only usage metadata is indexed. Source files are read-only. Your prompts, code, and tool arguments are never
          collected into the index.
        </p>
        <div className="source-info-footer">
          <Badge>Offline ready</Badge>
          <Badge>No API keys</Badge>
        </div>
      </section>
      <section className="panel source-info-card">
        <span className="source-info-icon" aria-hidden="true">
          <Sparkles size={16} />
        </span>
        <h3>A workspace to explore</h3>
        <p>
          Try a separate demo workspace with varied sessions, projects, and model usage. Your real source configuration
          stays independent.
        </p>
        <div className="source-info-footer">
          <button type="button" className="button small" onClick={onSwitchWorkspace}>
            {demo ? "Return to my data" : "Explore demo workspace"} <ArrowRight size={12} aria-hidden="true" />
          </button>
        </div>
      </section>
    </div>
  );
}
