import type { FormEvent } from "react";
import { Field } from "../../components/controls";
import type { DateRange } from "./useComparison";

const GROUPS = ["Baseline", "Comparison"] as const;

export function RangeForm({
  ranges,
  set_ranges,
  onSubmit,
}: {
  ranges: [DateRange, DateRange];
  set_ranges: (ranges: [DateRange, DateRange]) => void;
  onSubmit: () => void;
}) {
  const change = (index: number, key: keyof DateRange, value: string) => {
    const next: [DateRange, DateRange] = [{ ...ranges[0] }, { ...ranges[1] }];
    next[index][key] = value;
    set_ranges(next);
  };
  const submit = (event: FormEvent) => {
    event.preventDefault();
    onSubmit();
  };
  return (
    <form className="panel range-compare-form" onSubmit={submit}>
      {GROUPS.map((group, index) => (
        <fieldset key={group}>
          <legend className="mini-heading">{`${group} range`}</legend>
          <Field label="From">
            <input
              type="date"
              required
              value={ranges[index].from}
              onChange={(event) => change(index, "from", event.target.value)}
            />
          </Field>
          <Field label="Through">
            <input
              type="date"
              required
              min={ranges[index].from || undefined}
              value={ranges[index].to}
              onChange={(event) => change(index, "to", event.target.value)}
            />
          </Field>
        </fieldset>
      ))}
      <button type="submit" className="button primary">
        Compare ranges
      </button>
    </form>
  );
}
