import { Bell } from "lucide-react";
import { Badge, SectionHeading } from "../../components/controls";
import { format_day, format_time } from "../../lib/format";
import type { AlertRow } from "../../state/report-rows";

export function AlertsPanel({ alerts }: { alerts: AlertRow[] }) {
  return (
    <section className="panel">
      <SectionHeading eyebrow="LOCAL ALERT HISTORY" title="Recent notifications" />
      {alerts.length > 0 ? (
        <div className="alert-list">
          {alerts.map((alert, index) => (
            <div key={`${alert.id}-${index}`} className="alert-line">
              <span className="alert-icon" aria-hidden="true">
                <Bell size={14} />
              </span>
              <span className="alert-text">
                <strong>{alert.message ?? ""}</strong>
                <small>{`${format_day(alert.at)} · ${format_time(alert.at)}`}</small>
              </span>
              <Badge>Budget</Badge>
            </div>
          ))}
        </div>
      ) : (
        <p className="small-note">
          No budget thresholds have been reached. Alerts will appear here and remain in your local history.
        </p>
      )}
    </section>
  );
}
