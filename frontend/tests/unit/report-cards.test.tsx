import { cleanup, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import { BudgetCard } from "../../src/pages/budgets/BudgetCard";
import { ComparisonCard } from "../../src/pages/compare/ComparisonCard";
import { set_reporting_zone } from "../../src/lib/format";

afterEach(cleanup);

const noop = () => {};
const budget = { id: "b", name: "Spend", unit: "usd", amount: 300, threshold: 80, period: "month", unpriced_tokens: 0, unknown_fields: [] };

describe("the budget card", () => {
  it.each([
    [252, 84, "84%"],
    [301, 100.33, "100%"],
  ])("draws %d used in its warning form, the fill capped and the marker at the threshold", (used, percentage, text) => {
    const { container } = render(
      <BudgetCard budget={{ ...budget, used, percentage }} projects={[]} onEdit={noop} onRemove={noop} />,
    );
    const track = container.querySelector(".budget-track") as HTMLElement;
    expect(track.classList.contains("warning")).toBe(true);
    expect((track.firstElementChild as HTMLElement).style.width).toBe(`${Math.min(100, percentage)}%`);
    const marker = screen.getByTitle("Alert threshold: 80%");
    expect(marker.style.left).toBe("80%");
    expect(container.querySelector(".budget-values b")?.textContent).toBe(text);
    expect(screen.getByText("Alert at 80%")).toBeTruthy();
  });

  it("tells the projection, or why there is none", () => {
    set_reporting_zone("UTC");
    render(
      <BudgetCard
        budget={{ ...budget, used: 10, percentage: 3.3, projected_at: "2026-03-05T14:30:00+00:00", sample_minutes: 30 }}
        projects={[]}
        onEdit={noop}
        onRemove={noop}
      />,
    );
    expect(screen.getByText("Estimated threshold: Mar 5 at 02:30 PM · based on 30 recent minutes.")).toBeTruthy();
    cleanup();
    render(<BudgetCard budget={{ ...budget, projected_at: null }} projects={[]} onEdit={noop} onRemove={noop} />);
    expect(screen.getByText("Projection unavailable: incomplete, insufficient, or stale recent usage.")).toBeTruthy();
  });
});

const item = (total: number, extra: Record<string, unknown> = {}) => ({
  id: `s${total}`,
  label: `Session ${total}`,
  usage: { total, cost: total / 1000, unpriced_tokens: 0, inferred_price_tokens: 0 },
  models: [],
  elapsed_seconds: 3720,
  active_seconds: 59,
  ...extra,
});

describe("the comparison card", () => {
  it("shows the baseline without a change line or cost difference", () => {
    const baseline = item(1000);
    const { container } = render(<ComparisonCard item={baseline} index={0} baseline={baseline} />);
    expect(screen.getByText("Baseline")).toBeTruthy();
    expect(container.querySelector(".compare-delta")).toBeNull();
    expect(container.querySelector(".small-note")).toBeNull();
    expect(screen.getByText("1h 2m")).toBeTruthy();
  });

  it("compares costs only when both cards are priced in part, approximately when inferred", () => {
    const { container } = render(
      <ComparisonCard item={item(1500, { usage: { total: 1500, cost: 1.5, inferred_price_tokens: 10 } })} index={1} baseline={item(1000)} />,
    );
    expect(container.querySelector(".compare-delta")?.textContent).toBe("+50.0% (+500 tokens)");
    expect(container.querySelector(".small-note")?.textContent).toBe("Estimated cost difference: ≈$0.50 (+50.0%).");
    cleanup();
    const unpriced = item(1500, { usage: { total: 1500, unpriced_tokens: 1500 } });
    const again = render(<ComparisonCard item={unpriced} index={2} baseline={item(1000)} />);
    expect(again.container.querySelector(".small-note")).toBeNull();
    expect(screen.getByText("Comparison 2")).toBeTruthy();
  });
});

describe("the session picker", () => {
  it("disables the other candidates while four are chosen", async () => {
    const { ComparePicker } = await import("../../src/pages/compare/ComparePicker");
    const sessions = ["a", "b", "c", "d", "e"].map((id) => ({ id, name: `Session ${id}`, project: "/p", usage: { total: 1200 } }));
    const { container } = render(<ComparePicker sessions={sessions} chosen={["d", "a", "b", "c"]} set_chosen={noop} />);
    const boxes = [...container.querySelectorAll<HTMLInputElement>('input[type="checkbox"]')];
    expect(boxes.map((box) => [box.checked, box.disabled])).toEqual([
      [true, false],
      [true, false],
      [true, false],
      [true, false],
      [false, true],
    ]);
    expect(screen.getByText("4 selected")).toBeTruthy();
    expect(screen.getAllByText("/p · 1.2K tokens")).toHaveLength(5);
  });
});
