import type { LucideIcon } from "lucide-react";
import type { ReactNode } from "react";
import { Sparkline } from "./Sparkline";

export function MetricCard({
  icon: Icon,
  label,
  value,
  note,
  suffix,
  live = false,
  accent = false,
  spark,
}: {
  icon: LucideIcon;
  label: string;
  value: ReactNode;
  note: ReactNode;
  suffix?: string;
  live?: boolean;
  accent?: boolean;
  spark?: number[];
}) {
  return (
    <div className={`metric${accent ? " accent" : ""}`}>
      <div className="metric-label">
        <Icon size={13} aria-hidden="true" />
        <span>{label}</span>
        {live ? <span className="metric-live">LIVE</span> : null}
      </div>
      <div className="metric-value">
        {value}
        {suffix ? <small>{suffix}</small> : null}
        {spark ? <Sparkline values={spark} colour="var(--mint)" width={65} height={22} /> : null}
      </div>
      <p>
        {live ? <span className="live-dot" aria-hidden="true" /> : null}
        {note}
      </p>
    </div>
  );
}
