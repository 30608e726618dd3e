import type { SourceRow } from "../../state/snapshot";
import { diagnostic_place, diagnostics_of } from "./source-helpers";

// The file and line diagnostics of a source, folded away until asked for.
export function SourceDiagnostics({ source }: { source: SourceRow }) {
  const entries = diagnostics_of(source);
  if (entries.length === 0) return null;
  return (
    <details className="source-diagnostics">
      <summary>File and line diagnostics</summary>
      <ul>
        {entries.map((entry, index) => (
          <li key={index}>
            <code className="break-all">{diagnostic_place(entry)}</code>
            <p>{typeof entry.message === "string" ? entry.message : ""}</p>
          </li>
        ))}
      </ul>
    </details>
  );
}
