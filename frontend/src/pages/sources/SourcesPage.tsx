// The "Sources" page. Its content arrives in a later change; the frame already shows its place.
import type { SourcesPageProps } from "../props";

export function SourcesPage(_props: SourcesPageProps) {
  return null;
}
