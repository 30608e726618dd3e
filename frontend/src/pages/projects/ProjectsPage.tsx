// The Projects page: one card per project of the snapshot, with favourites, editing and reveal.
import { Folder, Search } from "lucide-react";
import { useState } from "react";
import { PageHeading } from "../../components/PageHeading";
import { EmptyState } from "../../components/states";
import { error_text } from "../../transport/errors";
import { reveal_file } from "../../transport/transport";
import { rows, type ProjectRow } from "../../state/report-rows";
import type { ProjectsPageProps } from "../props";
import { ProjectCard } from "./ProjectCard";
import { ProjectDialog } from "./ProjectDialog";
import { visible_projects } from "./project-helpers";
import "./projects.css";

export function ProjectsPage({ snapshot, drill_down, run_action, show_toast }: ProjectsPageProps) {
  const [search, set_search] = useState("");
  const [editing, set_editing] = useState<ProjectRow | null>(null);
  const projects = rows<ProjectRow>(snapshot?.projects);
  const shown = visible_projects(projects, search);

  const reveal = async (path: string) => {
    try {
      await reveal_file(path);
    } catch (failure) {
      show_toast(error_text(failure));
    }
  };
  const save = async (args: Record<string, unknown>) =>
    (await run_action("project_save", args, "Project updated")) !== undefined;

  return (
    <div className="standard-page">
      <PageHeading
        kicker="ACROSS YOUR WORKSPACES"
        title="Projects"
        count={projects.length}
        line="See the shape of your work, one repository at a time."
        actions={
          <label className="search-input project-search">
            <Search size={13} aria-hidden="true" />
            <input
              type="text"
              aria-label="Search projects"
              placeholder="Find a project…"
              value={search}
              onChange={(event) => set_search(event.target.value)}
            />
          </label>
        }
      />
      {projects.length === 0 ? (
        <EmptyState
          icon={Folder}
          title="Every project has a story"
          description="Projects appear automatically from the working-directory metadata in your indexed sessions."
        />
      ) : (
        <div className="project-grid">
          {shown.map((project, index) => {
            const path = typeof project.path === "string" ? project.path : "";
            return (
              <ProjectCard
                key={`${path}-${index}`}
                project={project}
                onExplore={() => drill_down({ project: path })}
                onFavorite={() => void run_action("project_save", { path, favorite: project.favorite !== true })}
                onEdit={() => set_editing(project)}
                onReveal={() => void reveal(path)}
              />
            );
          })}
        </div>
      )}
      <ProjectDialog project={editing} onClose={() => set_editing(null)} onSave={save} />
    </div>
  );
}
