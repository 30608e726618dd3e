import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { useState } from "react";
import { Badge, FilterSelect, SettingToggle, StatePill } from "../../src/components/controls";
import { Dialog } from "../../src/components/Dialog";
import { ErrorNotice } from "../../src/components/states";
import { SharedErrorProvider, useSharedError } from "../../src/components/SharedErrorSlot";
import { ChartTooltip, UsageChart } from "../../src/components/UsageChart";
import { FrontendError, normalize_error } from "../../src/transport/errors";
import { Banners } from "../../src/frame/Banners";
import type { ShellApi } from "../../src/state/shell-api";

afterEach(cleanup);

class NoResize {
  observe() {}
  unobserve() {}
  disconnect() {}
}
globalThis.ResizeObserver ??= NoResize as never;

describe("small components", () => {
  it.each([
    ["active", "Active"],
    ["completed", "Completed"],
    ["idle", "Idle"],
    [null, "Idle"],
  ])("StatePill of %s reads %s", (state, text) => {
    render(<StatePill state={state} />);
    expect(screen.getByText(text)).toBeTruthy();
  });

  it("a badge of an unknown tone keeps the plain look's class", () => {
    render(<Badge>Demo</Badge>);
    expect(screen.getByText("Demo").className).toBe("badge neutral");
  });

  it("a toggle is a switch that reports the opposite value", () => {
    const change = vi.fn();
    render(<SettingToggle value={true} onChange={change} label="Redact file paths" />);
    const toggle = screen.getByRole("switch", { name: "Redact file paths" });
    expect(toggle.getAttribute("aria-checked")).toBe("true");
    fireEvent.click(toggle);
    expect(change).toHaveBeenCalledWith(false);
  });

  it.each([
    ["state", "All states"],
    ["provider", "All providers"],
  ])("FilterSelect of %s starts with %s", (name, all) => {
    const change = vi.fn();
    render(<FilterSelect name={name} value="x" onChange={change} options={[["x", "X"]]} />);
    const select = screen.getByRole("combobox", { name: `Filter by ${name}` });
    expect(select.querySelector("option")?.textContent).toBe(all);
    fireEvent.change(select, { target: { value: "" } });
    expect(change).toHaveBeenCalledWith("");
  });

  it("ErrorNotice shows diagnostics only when present", () => {
    const error = new FrontendError({ category: "x", message: "M", next_steps: "N", diagnostics: "" });
    const { rerender } = render(<ErrorNotice error={error} />);
    expect(screen.queryByText("Diagnostics")).toBeNull();
    expect(screen.queryByText("Dismiss error")).toBeNull();
    rerender(<ErrorNotice error={normalize_error({ ...error.data, diagnostics: "trace" })} onDismiss={() => {}} />);
    expect(screen.getByText("Diagnostics")).toBeTruthy();
    expect(screen.getByText("Dismiss error")).toBeTruthy();
  });
});

describe("charts", () => {
  const point = { key: "2026-01-01", label: "Jan 1", total: 100, cost: 0.5, unpriced_tokens: 10, unknown_fields: [] };

  it("a single point has no interval form; no points have no day form", () => {
    const { container, rerender } = render(<UsageChart points={[point]} onDay={() => {}} onInterval={() => {}} />);
    expect(screen.getByText("Inspect day")).toBeTruthy();
    expect(screen.queryByText("Inspect interval")).toBeNull();
    rerender(<UsageChart points={[]} onDay={() => {}} />);
    expect(screen.queryByText("Inspect day")).toBeNull();
    expect(container.querySelector(".chart")).toBeTruthy();
  });

  it("the interval form sends the earlier key first", () => {
    const interval = vi.fn();
    const points = ["a", "b", "c"].map((key) => ({ ...point, key, label: key }));
    render(<UsageChart points={points} onInterval={interval} />);
    fireEvent.change(screen.getByLabelText("First interval"), { target: { value: "c" } });
    fireEvent.change(screen.getByLabelText("Last interval"), { target: { value: "a" } });
    fireEvent.click(screen.getByText("Inspect interval"));
    expect(interval).toHaveBeenCalledWith("a", "c");
  });

  it("a cost chart writes its estimate note", () => {
    render(<UsageChart points={[point]} cost />);
    expect(screen.getByText("API-equivalent estimate in USD · Partial estimate · 10 tokens unpriced · not a bill.")).toBeTruthy();
  });

  it("the tooltip shows money for cost series and a partial note", () => {
    render(
      <ChartTooltip
        active
        label="Jan 1"
        payload={[{ name: "Estimated cost", value: 0.5, color: "red", payload: { ...point, unknown_fields: ["cache_write"], unpriced_tokens: 0 } }]}
      />,
    );
    expect(screen.getByText("$0.5000")).toBeTruthy();
    expect(screen.getByText("Partial estimate · Known prices for observed events")).toBeTruthy();
  });

  it("the tooltip shows nothing while inactive", () => {
    const { container } = render(<ChartTooltip active={false} payload={[]} label="x" />);
    expect(container.innerHTML).toBe("");
  });
});

describe("Dialog", () => {
  function Harness({ inputs, fail }: { inputs: boolean; fail?: boolean }) {
    const [open, set_open] = useState(false);
    const slot = useSharedError();
    return (
      <>
        <button onClick={() => set_open(true)}>Opener</button>
        <Dialog open={open} onClose={() => set_open(false)} title="T">
          {inputs ? <input aria-label="Name" type="text" /> : null}
          {fail ? <button onClick={() => slot.set_error(normalize_error("Request failed"))}>Send</button> : null}
        </Dialog>
      </>
    );
  }

  it("focuses its first text input and gives the focus back on Escape", async () => {
    render(
      <SharedErrorProvider>
        <Harness inputs />
      </SharedErrorProvider>,
    );
    const opener = screen.getByText("Opener");
    opener.focus();
    await act(async () => fireEvent.click(opener));
    expect(document.activeElement).toBe(screen.getByLabelText("Name"));
    expect(screen.getByText("Vantle · Local session analytics")).toBeTruthy();
    await act(async () => fireEvent.keyDown(document.activeElement!, { key: "Escape" }));
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(document.activeElement).toBe(opener);
  });

  it("shows the shared error at its top", async () => {
    render(
      <SharedErrorProvider>
        <Harness inputs={false} fail />
      </SharedErrorProvider>,
    );
    await act(async () => fireEvent.click(screen.getByText("Opener")));
    expect(screen.queryByRole("alert")).toBeNull();
    await act(async () => fireEvent.click(screen.getByText("Send")));
    expect(screen.getByRole("alert").textContent).toContain("Request failed");
    await act(async () => fireEvent.click(screen.getByText("Dismiss error")));
    expect(screen.queryByRole("alert")).toBeNull();
  });

  it("holds the shared error while open, and the window shows it once the dialog closes", async () => {
    const shell = { demo: false, recovery_copy: "", snapshot_error_text: "" } as ShellApi;
    render(
      <SharedErrorProvider>
        <Banners shell={shell} />
        <Harness inputs={false} fail />
      </SharedErrorProvider>,
    );
    await act(async () => fireEvent.click(screen.getByText("Opener")));
    await act(async () => fireEvent.click(screen.getByText("Send")));
    expect(screen.getAllByRole("alert", { hidden: true })).toHaveLength(1);
    expect(screen.getByRole("dialog").contains(screen.getByRole("alert"))).toBe(true);
    await act(async () => fireEvent.keyDown(document.activeElement!, { key: "Escape" }));
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(screen.getAllByRole("alert")).toHaveLength(1);
  });
});
