import type { WorkspacePageProps } from "../props";
import { SessionWorkspace } from "../sessions/SessionWorkspace";

export function LivePage({ shell }: WorkspacePageProps) {
  return <SessionWorkspace shell={shell} face="Live" />;
}
