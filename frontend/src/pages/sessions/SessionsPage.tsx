// The "Sessions" page. Its content arrives in a later change; the frame already shows its place.
import type { WorkspacePageProps } from "../props";

export function SessionsPage(_props: WorkspacePageProps) {
  return null;
}
