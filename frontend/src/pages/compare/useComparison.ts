// The Compare page's own request sequence: every run supersedes the one before, whether or not
// it sends a request, so only the newest run's answer or failure changes the page.
import { useEffect, useRef, useState } from "react";
import { request_filter, type Filter } from "../../lib/filters";
import { error_text, normalize_error } from "../../transport/errors";
import { dispatch_request } from "../../transport/transport";
import { rows } from "../../state/report-rows";
import type { Alignment, CompareItem } from "./compare-helpers";

export type CompareMode = "sessions" | "ranges";
export interface DateRange {
  from: string;
  to: string;
}

export interface ComparisonInput {
  mode: CompareMode;
  ids: string[];
  ranges: [DateRange, DateRange];
  submissions: number;
  demo: boolean;
  filter: Filter;
  alignment: Alignment;
}

export function useComparison(input: ComparisonInput) {
  const [items, set_items] = useState<CompareItem[] | null>(null);
  const [error, set_error] = useState("");
  const [loading, set_loading] = useState(false);
  const sequence = useRef(0);
  // Editing a date alone runs nothing; the dates are read when a run starts.
  const latest = useRef(input);
  latest.current = input;

  const run_key = JSON.stringify([input.mode, input.ids, input.submissions, input.demo, input.filter, input.alignment]);
  useEffect(() => {
    const run = ++sequence.current;
    const { mode, ids, ranges, demo, filter, alignment } = latest.current;
    const current = () => run === sequence.current;
    if (mode === "sessions" && ids.length === 0) {
      set_items([]);
      set_loading(false);
      return;
    }
    if (mode === "ranges" && ranges.some((range) => range.from === "" || range.to === "")) {
      set_loading(false);
      return;
    }
    const args: Record<string, unknown> = { filter: request_filter(filter), alignment };
    if (mode === "sessions") args.ids = ids;
    else args.ranges = ranges.map(({ from, to }) => ({ from, to }));
    set_loading(true);
    dispatch_request<{ items?: unknown }>("compare", args, demo).then(
      (answer) => {
        if (!current()) return;
        set_items(rows<CompareItem>(answer?.items));
        set_error("");
        set_loading(false);
      },
      (failure) => {
        if (!current()) return;
        set_error(error_text(normalize_error(failure)));
        set_loading(false);
      },
    );
  }, [run_key]);

  // A page that is left drops whatever is still on its way.
  useEffect(() => () => void (sequence.current += 1), []);

  return { items, error, loading };
}
