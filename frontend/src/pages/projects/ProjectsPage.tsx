// The "Projects" page. Its content arrives in a later change; the frame already shows its place.
import type { ProjectsPageProps } from "../props";

export function ProjectsPage(_props: ProjectsPageProps) {
  return null;
}
