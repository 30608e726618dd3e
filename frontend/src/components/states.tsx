import type { LucideIcon } from "lucide-react";
import { Layers } from "lucide-react";
import type { ReactNode } from "react";
import type { FrontendError } from "../transport/errors";

export function EmptyState({
  icon: Icon = Layers,
  title,
  description,
  actions,
}: {
  icon?: LucideIcon;
  title: string;
  description: string;
  actions?: ReactNode;
}) {
  return (
    <div className="empty-state">
      <div className="empty-icon">
        <Icon size={25} aria-hidden="true" />
      </div>
      <h3>{title}</h3>
      <p>{description}</p>
      {actions ? <div className="empty-actions">{actions}</div> : null}
    </div>
  );
}

export function ErrorNotice({ error, onDismiss }: { error: FrontendError; onDismiss?: () => void }) {
  const { message, next_steps, diagnostics } = error.data;
  return (
    <div className="error-notice" role="alert">
      <strong>{String(message)}</strong>
      <p>{String(next_steps ?? "")}</p>
      {typeof diagnostics === "string" && diagnostics !== "" ? (
        <details>
          <summary>Diagnostics</summary>
          <pre>{diagnostics}</pre>
        </details>
      ) : null}
      {onDismiss ? (
        <button type="button" className="text-button" onClick={onDismiss}>
          Dismiss error
        </button>
      ) : null}
    </div>
  );
}
