import type { WorkspacePageProps } from "../props";
import { SessionWorkspace } from "./SessionWorkspace";

export function SessionsPage({ shell }: WorkspacePageProps) {
  return <SessionWorkspace shell={shell} face="Sessions" />;
}
