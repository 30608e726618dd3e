import { useState } from "react";

// A form text that follows a stored value: it takes the value when it first arrives and again
// whenever the value itself changes, and otherwise keeps what the user typed, so a snapshot
// reload never overwrites a field being edited. `stored` null means nothing to follow yet.
export function useStoredText(stored: string | null, initial: string): [string, (text: string) => void] {
  const [text, set_text] = useState(stored ?? initial);
  const [followed, set_followed] = useState(stored);
  if (stored !== null && stored !== followed) {
    set_followed(stored);
    set_text(stored);
  }
  return [text, set_text];
}
