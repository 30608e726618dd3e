import { ArrowRight, ArrowUpRight, Folder, FolderOpen, Pencil, Star } from "lucide-react";
import { Sparkline } from "../../components/Sparkline";
import { Badge, IconButton } from "../../components/controls";
import { format_compact, format_cost, model_label } from "../../lib/format";
import { num, texts, type ProjectRow } from "../../state/report-rows";
import { model_badges, project_colour } from "./project-helpers";

export function ProjectCard({
  project,
  onExplore,
  onFavorite,
  onEdit,
  onReveal,
}: {
  project: ProjectRow;
  onExplore: () => void;
  onFavorite: () => void;
  onEdit: () => void;
  onReveal: () => void;
}) {
  const colour = project_colour(project);
  const favourite = project.favorite === true;
  const badges = model_badges(project.models);
  const aliases = texts(project.aliases);
  const path = project.path ?? "";
  return (
    <article className="panel project-card">
      <div className="project-card-heading">
        <span
          className="folder-tile"
          style={{ color: colour, background: `color-mix(in srgb, ${colour} 8%, transparent)` }}
          aria-hidden="true"
        >
          <Folder size={19} />
        </span>
        <div className="project-card-title">
          <button type="button" className="project-title" onClick={onExplore}>
            <span>{project.name ?? ""}</span>
            <ArrowUpRight size={13} aria-hidden="true" />
          </button>
          <small className="muted">{`${num(project.sessions)} sessions · ${texts(project.models).length} models`}</small>
        </div>
        <button
          type="button"
          className={`icon-button${favourite ? " amber-text" : ""}`}
          aria-label={favourite ? "Unfavorite project" : "Favorite project"}
          title={favourite ? "Unfavorite project" : "Favorite project"}
          aria-pressed={favourite}
          onClick={onFavorite}
        >
          <Star size={15} aria-hidden="true" fill={favourite ? "currentColor" : "none"} />
        </button>
      </div>
      <div className="project-card-metrics">
        <div>
          <small>OBSERVED TOKENS</small>
          <strong>{format_compact(project.usage?.total)}</strong>
        </div>
        <div>
          <small>API ESTIMATE</small>
          <strong>{format_cost(project.usage)}</strong>
        </div>
        <Sparkline
          values={Array.isArray(project.sparkline) ? project.sparkline.map(num) : []}
          colour={colour}
          width={100}
          height={40}
        />
      </div>
      <div className="project-models">
        {badges.shown.map((model, index) => (
          <Badge key={`${model}-${index}`}>{model_label(model)}</Badge>
        ))}
        {badges.more ? <Badge>{badges.more}</Badge> : null}
      </div>
      {project.notes ? <p className="project-notes">{project.notes}</p> : null}
      <p className="project-path" title={path}>
        <Folder size={11} aria-hidden="true" />
        <span className="break-all">{path}</span>
      </p>
      {aliases.length > 0 ? (
        <p className="small-note">{`Grouped with ${aliases.length} explicit path aliases`}</p>
      ) : null}
      <div className="project-card-footer">
        <button type="button" className="text-button" onClick={onExplore}>
          Explore sessions <ArrowRight size={12} aria-hidden="true" />
        </button>
        <span>
          <IconButton icon={Pencil} label="Edit project" onClick={onEdit} />
          <IconButton icon={FolderOpen} label="Reveal project folder" onClick={onReveal} />
        </span>
      </div>
    </article>
  );
}
