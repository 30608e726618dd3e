import type { ReactNode } from "react";

// The heading of a standard page: kicker, title with an optional count, one line, then actions.
export function PageHeading({
  kicker,
  title,
  count,
  line,
  actions,
}: {
  kicker: string;
  title: string;
  count?: number;
  line: string;
  actions?: ReactNode;
}) {
  return (
    <div className="page-heading">
      <div>
        <div className="heading-kicker">{kicker}</div>
        <h1>
          {title}
          {count !== undefined ? <span className="heading-count">{count}</span> : null}
        </h1>
        <p className="muted">{line}</p>
      </div>
      {actions ? <div className="heading-actions">{actions}</div> : null}
    </div>
  );
}
