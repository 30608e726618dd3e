// The "Settings" page. Its content arrives in a later change; the frame already shows its place.
import type { SettingsPageProps } from "../props";

export function SettingsPage(_props: SettingsPageProps) {
  return null;
}
