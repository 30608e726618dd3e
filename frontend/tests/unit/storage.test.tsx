import { act, cleanup, render } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { read_stored, useStoredState, write_stored } from "../../src/lib/storage";

afterEach(() => {
  cleanup();
  localStorage.clear();
  vi.restoreAllMocks();
});

describe("stored view state", () => {
  it.each([
    ["a missing key", null, { a: 1 }],
    ["text that is not JSON", "{not json", { a: 1 }],
    ["valid JSON", '{"provider":"codex"}', { provider: "codex" }],
  ])("reads %s", (_, text, expected) => {
    if (text !== null) localStorage.setItem("vantle:filter", text);
    expect(read_stored("filter", { a: 1 })).toEqual(expected);
  });

  it("falls back when the storage cannot be read and never throws on a write", () => {
    vi.spyOn(Storage.prototype, "getItem").mockImplementation(() => {
      throw new Error("denied");
    });
    vi.spyOn(Storage.prototype, "setItem").mockImplementation(() => {
      throw new Error("quota");
    });
    expect(read_stored("page", "Live")).toBe("Live");
    expect(() => write_stored("page", "Sources")).not.toThrow();
  });

  it("writes the whole new value under its key, also for a function of the old one", () => {
    let set: (next: string[] | ((old: string[]) => string[])) => void = () => {};
    function Probe() {
      const [value, setter] = useStoredState<string[]>("compare", []);
      set = setter;
      return <span>{value.join(",")}</span>;
    }
    const { container } = render(<Probe />);
    act(() => set(["a"]));
    act(() => set((old) => [...old, "b"]));
    expect(localStorage.getItem("vantle:compare")).toBe('["a","b"]');
    expect(container.textContent).toBe("a,b");
  });
});
