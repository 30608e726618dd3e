// The view filter as the pages change it and as requests carry it.

export type FilterValue = string | number | boolean;
export type Filter = Partial<Record<string, FilterValue>>;

// Keys whose empty or false value means "no restriction" and is therefore left out of the filter.
const DROPPED_WHEN_EMPTY = new Set(["period", "from", "to", "pinned"]);
const TOKEN_BOUNDS = new Set(["min_tokens", "max_tokens"]);
const COST_BOUNDS = new Set(["min_cost", "max_cost"]);

function is_set(value: unknown): boolean {
  return value !== undefined && value !== null && value !== "" && value !== false;
}

// Lays a change over a filter. An unchecked "pinned" or an emptied period or date removes the key;
// a token bound holds only whole numbers from 0 and a cost bound only finite numbers, and each is
// removed otherwise.
export function merge_filter(filter: Filter, change: Filter): Filter {
  const next: Filter = { ...filter };
  for (const [key, value] of Object.entries(change)) {
    if (TOKEN_BOUNDS.has(key) || COST_BOUNDS.has(key)) {
      const bound = TOKEN_BOUNDS.has(key) ? token_bound(value) : cost_bound(value);
      if (bound === null) delete next[key];
      else next[key] = bound;
    } else if (value === undefined || (DROPPED_WHEN_EMPTY.has(key) && !is_set(value))) {
      delete next[key];
    } else {
      next[key] = value;
    }
  }
  next.offset = 0;
  return next;
}

export function token_bound(value: unknown): number | null {
  const number = typeof value === "string" && value.trim() !== "" ? Number(value) : value;
  return typeof number === "number" && Number.isSafeInteger(number) && number >= 0 ? number : null;
}

export function cost_bound(value: unknown): number | null {
  const number = typeof value === "string" && value.trim() !== "" ? Number(value) : value;
  return typeof number === "number" && Number.isFinite(number) ? number : null;
}

export function active_filters(filter: Filter): [string, FilterValue][] {
  return Object.entries(filter).filter(
    (entry): entry is [string, FilterValue] =>
      entry[0] !== "sort" && entry[0] !== "offset" && entry[0] !== "limit" && is_set(entry[1]),
  );
}

export function filter_pill_text(key: string, value: FilterValue): string {
  const text = String(value);
  return `${key.replaceAll("_", " ")}: ${text.slice(text.lastIndexOf("/") + 1)}`;
}

// The filter as a request carries it: never `pinned: false`, never an empty period or date,
// token bounds only as whole numbers from 0, cost bounds only as finite numbers.
export function request_filter(filter: unknown): Filter {
  const sent: Filter = {};
  if (!is_filter_object(filter)) return sent;
  for (const [key, value] of Object.entries(filter)) {
    if (value === undefined || value === null) continue;
    if (DROPPED_WHEN_EMPTY.has(key) && !is_set(value)) continue;
    if (TOKEN_BOUNDS.has(key) || COST_BOUNDS.has(key)) {
      const bound = TOKEN_BOUNDS.has(key) ? token_bound(value) : cost_bound(value);
      if (bound !== null) sent[key] = bound;
      continue;
    }
    sent[key] = value;
  }
  return sent;
}

export function is_filter_object(value: unknown): value is Filter {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}
