import type { FormEvent } from "react";
import { useDraft } from "../../components/useDraft";
import { Dialog, DialogFooter } from "../../components/Dialog";
import { Field } from "../../components/controls";
import type { ProjectRow } from "../../state/report-rows";
import { parse_aliases, project_draft, type ProjectDraft } from "./project-helpers";

// Opened with the project being edited; its fields are filled anew from it each time.
export function ProjectDialog({
  project,
  onClose,
  onSave,
}: {
  project: ProjectRow | null;
  onClose: () => void;
  onSave: (args: Record<string, unknown>) => Promise<boolean>;
}) {
  return (
    <Dialog
      open={project !== null}
      onClose={onClose}
      title="Edit project"
      description="Personalize this workspace. Source logs remain unchanged."
    >
      {project ? <ProjectForm key={String(project.path)} project={project} onClose={onClose} onSave={onSave} /> : null}
    </Dialog>
  );
}

function ProjectForm({
  project,
  onClose,
  onSave,
}: {
  project: ProjectRow;
  onClose: () => void;
  onSave: (args: Record<string, unknown>) => Promise<boolean>;
}) {
  const { draft, change } = useDraft<ProjectDraft>(() => project_draft(project));
  const submit = async (event: FormEvent) => {
    event.preventDefault();
    const saved = await onSave({
      path: project.path,
      name: draft.name,
      color: draft.color,
      notes: draft.notes,
      aliases: parse_aliases(draft.aliases),
    });
    if (saved) onClose();
  };
  return (
    <form onSubmit={submit}>
      <div className="dialog-body">
        <Field label="Display name">
          <input type="text" required value={draft.name} onChange={change("name")} />
        </Field>
        <Field label="Project color">
          <input type="color" value={draft.color} onChange={change("color")} />
        </Field>
        <Field label="Notes">
          <textarea rows={3} value={draft.notes} onChange={change("notes")} />
        </Field>
        <Field
          label="Related absolute paths"
          hint="One exact path per line. Explicitly group worktrees; shared folder names never merge automatically."
        >
          <textarea
            rows={3}
            placeholder="/Users/you/Code/project-worktree"
            value={draft.aliases}
            onChange={change("aliases")}
          />
        </Field>
      </div>
      <DialogFooter onCancel={onClose}>
        <button type="submit" className="button primary">
          Save project
        </button>
      </DialogFooter>
    </form>
  );
}
