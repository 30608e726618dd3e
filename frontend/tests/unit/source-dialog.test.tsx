// The source dialog inside the desktop window, where the native chooser answers.
import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

type Answer = () => Promise<unknown>;

let answer: Answer;
const invoke = vi.fn((command: string, _args?: Record<string, unknown>) =>
  command === "plugin:dialog|open" ? answer() : Promise.reject(new Error(`unexpected ${command}`)),
);

async function mount(run_action: (...args: unknown[]) => Promise<unknown> = vi.fn(async () => ({ ok: true })), close = vi.fn()) {
  vi.resetModules();
  window.__VANTLE_IPC__ = { invoke, listen: () => () => {} };
  const { SourceDialog } = await import("../../src/pages/sources/SourceDialog");
  const props = { source: null, demo: false, onClose: close, run_action: run_action as never, show_toast: () => {} };
  const view = render(<SourceDialog open={true} {...props} />);
  return { ...view, props, SourceDialog, close };
}

const path_field = () => screen.getByLabelText("Absolute local path") as HTMLInputElement;

beforeEach(() => {
  invoke.mockClear();
});
afterEach(() => {
  cleanup();
  delete window.__VANTLE_IPC__;
});

describe("the source dialog's chooser", () => {
  it("puts a chosen folder into the path and gives the focus back to the button", async () => {
    await mount();
    // The native chooser takes the focus away while it is open.
    answer = async () => {
      path_field().focus();
      return "/home/me/.claude/projects";
    };
    const choose = screen.getByRole("button", { name: "Choose folder" });
    choose.focus();
    await act(async () => fireEvent.click(choose));
    expect(invoke).toHaveBeenLastCalledWith("plugin:dialog|open", { options: { directory: true, multiple: false } });
    expect(path_field().value).toBe("/home/me/.claude/projects");
    expect(document.activeElement).toBe(choose);
  });

  it("leaves the path alone when the chooser is cancelled, and shows its failure inside the dialog", async () => {
    await mount();
    fireEvent.change(path_field(), { target: { value: "/typed/path" } });
    answer = async () => null;
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Import JSONL" })));
    expect(invoke).toHaveBeenLastCalledWith("plugin:dialog|open", {
      options: { directory: false, multiple: false, filters: [{ name: "Session logs", extensions: ["jsonl"] }] },
    });
    expect(path_field().value).toBe("/typed/path");
    expect(screen.queryByRole("alert")).toBeNull();

    answer = async () => Promise.reject("The folder chooser could not open.");
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Choose folder" })));
    expect(screen.getByRole("alert").textContent).toContain("The folder chooser could not open.");
    expect(path_field().value).toBe("/typed/path");
    // The next use of the chooser starts without the old failure.
    answer = () => new Promise(() => {});
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Choose folder" })));
    expect(screen.queryByRole("alert")).toBeNull();
  });
});

describe("the source dialog's submit", () => {
  it("reads Connecting… while saving and closes only when the runner answers a result", async () => {
    let finish: (value: unknown) => void = () => {};
    const run_action = vi.fn(() => new Promise((resolve) => (finish = resolve)));
    const { close } = await mount(run_action);
    fireEvent.change(path_field(), { target: { value: " /home/me/logs " } });
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Connect source" })));
    const busy = screen.getByRole("button", { name: "Connecting…" }) as HTMLButtonElement;
    expect(busy.disabled).toBe(true);
    expect(run_action).toHaveBeenCalledWith(
      "source_save",
      { provider: "claude", label: "Personal", path: "/home/me/logs", enabled: true, exclusions: [] },
      "Source saved",
    );
    await act(async () => finish(undefined));
    expect(close).not.toHaveBeenCalled();
    expect(path_field().value).toBe(" /home/me/logs ");
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Connect source" })));
    await act(async () => finish({ ok: true }));
    expect(close).toHaveBeenCalledTimes(1);
  });

  it("fills the fields anew at each opening and for another source", async () => {
    const { rerender, props, SourceDialog } = await mount();
    fireEvent.change(path_field(), { target: { value: "/draft" } });
    const source = { id: "s1", provider: "codex", label: "Work", path: "/w", enabled: false, exclusions: ["a/**"] };
    rerender(<SourceDialog open={true} {...props} source={source} />);
    expect(path_field().value).toBe("/w");
    expect((screen.getByLabelText(/Exclusion patterns/) as HTMLTextAreaElement).value).toBe("a/**");
    expect(screen.getByRole("switch", { name: "Enable source" }).getAttribute("aria-checked")).toBe("false");
    fireEvent.change(path_field(), { target: { value: "/edited" } });
    rerender(<SourceDialog open={false} {...props} source={source} />);
    rerender(<SourceDialog open={true} {...props} source={source} />);
    expect(path_field().value).toBe("/w");
  });
});
