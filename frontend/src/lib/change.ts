// The signed percentage change of a value against a non-zero base, as the pages write it: "+" for
// a change of 0 or more, a negative change with its minus, one decimal, then "%".
export function signed_percent(value: number, base: number): string {
  const change = ((value - base) / base) * 100;
  return `${change >= 0 ? "+" : ""}${change.toFixed(1)}%`;
}
