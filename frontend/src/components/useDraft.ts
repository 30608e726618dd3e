// The values of a form being typed, with one change handler per text field.
import { useState, type Dispatch, type SetStateAction } from "react";

type TextKey<T> = { [K in keyof T]: T[K] extends string ? K : never }[keyof T];

export function useDraft<T>(initial: () => T): {
  draft: T;
  set_draft: Dispatch<SetStateAction<T>>;
  change: (key: TextKey<T>) => (event: { target: { value: string } }) => void;
} {
  const [draft, set_draft] = useState<T>(initial);
  const change = (key: TextKey<T>) => (event: { target: { value: string } }) =>
    set_draft((current) => ({ ...current, [key]: event.target.value }));
  return { draft, set_draft, change };
}
