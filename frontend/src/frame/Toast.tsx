import { CheckCircle2, X } from "lucide-react";
import { IconButton } from "../components/controls";

export function Toast({ text, onDismiss }: { text: string; onDismiss: () => void }) {
  if (text === "") return null;
  return (
    <div className="toast" role="status">
      <CheckCircle2 size={14} aria-hidden="true" />
      <span>{text}</span>
      <IconButton icon={X} label="Dismiss notification" onClick={onDismiss} />
    </div>
  );
}
