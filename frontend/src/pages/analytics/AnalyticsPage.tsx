// The "Analytics" page. Its content arrives in a later change; the frame already shows its place.
import type { AnalyticsPageProps } from "../props";

export function AnalyticsPage(_props: AnalyticsPageProps) {
  return null;
}
