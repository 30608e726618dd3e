// Pure rules of the Projects page.
import { num, texts, type ProjectRow } from "../../state/report-rows";

export const DEFAULT_PROJECT_COLOUR = "#8fc6b4";

// Projects whose name and path hold the search text (any case); favourites first, then the
// largest total; equal projects keep the snapshot's order.
export function visible_projects(projects: ProjectRow[], search: string): ProjectRow[] {
  const needle = search.toLowerCase();
  return projects
    .filter((project) => `${project.name ?? ""} ${project.path ?? ""}`.toLowerCase().includes(needle))
    .map((project, index) => ({ project, index }))
    .sort(
      (a, b) =>
        Number(b.project.favorite === true) - Number(a.project.favorite === true) ||
        num(b.project.usage?.total) - num(a.project.usage?.total) ||
        a.index - b.index,
    )
    .map(({ project }) => project);
}

// The first three models, then "+N" for the others.
export function model_badges(models: unknown): { shown: string[]; more: string | null } {
  const list = texts(models);
  return { shown: list.slice(0, 3), more: list.length > 3 ? `+${list.length - 3}` : null };
}

// One alias per line, trimmed, empty lines dropped.
export function parse_aliases(text: string): string[] {
  return text
    .split(/\r?\n/)
    .map((line) => line.trim())
    .filter((line) => line !== "");
}

export interface ProjectDraft {
  name: string;
  color: string;
  notes: string;
  aliases: string;
}

export function project_draft(project: ProjectRow): ProjectDraft {
  return {
    name: project.name ?? "",
    color: typeof project.color === "string" && project.color !== "" ? project.color : DEFAULT_PROJECT_COLOUR,
    notes: project.notes ?? "",
    aliases: texts(project.aliases).join("\n"),
  };
}

export function project_colour(project: ProjectRow): string {
  return typeof project.color === "string" && project.color !== "" ? project.color : "var(--mint)";
}
