// View state kept across restarts under "vantle:" keys. Reads fall back to the default on any
// trouble; writes never throw.
import { useCallback, useState } from "react";

export const STORAGE_PREFIX = "vantle:";

export function read_stored<T>(name: string, fallback: T): T {
  try {
    const text = window.localStorage.getItem(STORAGE_PREFIX + name);
    if (text === null) return fallback;
    return JSON.parse(text) as T;
  } catch {
    return fallback;
  }
}

export function write_stored(name: string, value: unknown): void {
  try {
    window.localStorage.setItem(STORAGE_PREFIX + name, JSON.stringify(value));
  } catch {
    // A full or blocked storage keeps the value for this window only.
  }
}

export type Setter<T> = (next: T | ((previous: T) => T)) => void;

export function useStoredState<T>(name: string, fallback: T): [T, Setter<T>] {
  const [value, set_value] = useState<T>(() => read_stored(name, fallback));
  const set = useCallback<Setter<T>>(
    (next) => {
      set_value((previous) => {
        const resolved =
          typeof next === "function" ? (next as (previous: T) => T)(previous) : next;
        write_stored(name, resolved);
        return resolved;
      });
    },
    [name],
  );
  return [value, set];
}
