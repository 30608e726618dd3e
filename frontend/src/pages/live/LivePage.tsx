// The "Live" page. Its content arrives in a later change; the frame already shows its place.
import type { WorkspacePageProps } from "../props";

export function LivePage(_props: WorkspacePageProps) {
  return null;
}
