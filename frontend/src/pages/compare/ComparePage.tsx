// The "Compare" page. Its content arrives in a later change; the frame already shows its place.
import type { ComparePageProps } from "../props";

export function ComparePage(_props: ComparePageProps) {
  return null;
}
