import { afterEach, describe, expect, it, vi } from "vitest";
import { FrontendError, error_text, normalize_error, SERVICE_NEXT_STEPS } from "../../src/transport/errors";

const user_error = {
  category: "invalid_input",
  message: "Budget amount must be positive",
  next_steps: "Correct the value and try again.",
  diagnostics: "budget_save: Budget amount must be positive",
};

describe("normalize_error", () => {
  it("keeps a FrontendError and wraps an error document unchanged", () => {
    const wrapped = normalize_error(user_error);
    expect(wrapped).toBeInstanceOf(FrontendError);
    expect(wrapped.data).toBe(user_error);
    expect(normalize_error(wrapped)).toBe(wrapped);
    expect(error_text(wrapped)).toBe("Budget amount must be positive Correct the value and try again.");
  });

  it.each([
    ["a bare text", "plugin:dialog|save not allowed", "plugin:dialog|save not allowed"],
    ["an error value", new Error("socket closed"), "socket closed"],
    ["an object without a message", { category: "x" }, "[object Object]"],
    ["null", null, "null"],
  ])("turns %s into a service_unavailable error", (_, failure, message) => {
    const error = normalize_error(failure);
    expect(error.data).toEqual({
      category: "service_unavailable",
      message,
      next_steps: SERVICE_NEXT_STEPS,
      diagnostics: "",
    });
  });

  it("gives a plain error its platform text form", () => {
    expect(error_text(new Error("Reveal in Finder is available in the desktop app."))).toBe(
      "Error: Reveal in Finder is available in the desktop app.",
    );
  });
});

type Bridge = { invoke: ReturnType<typeof vi.fn>; listen: ReturnType<typeof vi.fn> };

async function load_transport(bridge?: Bridge) {
  vi.resetModules();
  if (bridge) window.__VANTLE_IPC__ = bridge as never;
  else delete window.__VANTLE_IPC__;
  return await import("../../src/transport/transport");
}

function fake_bridge(answer: unknown = { ok: true }): Bridge {
  return { invoke: vi.fn(async () => answer), listen: vi.fn(async () => () => {}) };
}

afterEach(() => {
  delete window.__VANTLE_IPC__;
  vi.unstubAllGlobals();
});

describe("dispatch_request inside the desktop shell", () => {
  it.each([
    ["a plain settings save", { settings: { theme: "light" } }, false, "dispatch"],
    ["a desktop key", { settings: { theme: "light", notifications: true } }, false, "desktop_settings"],
    ["a desktop key set to false", { settings: { close_to_tray: false } }, false, "desktop_settings"],
    ["a desktop key in demo mode", { settings: { notifications: true } }, true, "dispatch"],
  ])("routes %s", async (_, args, demo, command) => {
    const bridge = fake_bridge();
    const transport = await load_transport(bridge);
    expect(transport.in_desktop_shell).toBe(true);
    await transport.dispatch_request("settings_save", args, demo);
    const expected =
      command === "dispatch"
        ? { request: { command: "settings_save", args, demo } }
        : { settings: (args as { settings: unknown }).settings };
    expect(bridge.invoke).toHaveBeenCalledWith(command, expected);
  });

  it("rejects with the shell's error document or text as a FrontendError", async () => {
    const bridge = fake_bridge();
    bridge.invoke.mockRejectedValueOnce(user_error).mockRejectedValueOnce("missing argument request");
    const transport = await load_transport(bridge);
    await expect(transport.dispatch_request("budget_save", {})).rejects.toMatchObject({ data: user_error });
    await expect(transport.dispatch_request("snapshot", {})).rejects.toMatchObject({
      data: { category: "service_unavailable", message: "missing argument request" },
    });
  });

  it("passes the picker's filter only for a file", async () => {
    const bridge = fake_bridge("/home/me/log.jsonl");
    const transport = await load_transport(bridge);
    expect(await transport.pick_path(false)).toEqual({ path: "/home/me/log.jsonl" });
    expect(bridge.invoke).toHaveBeenLastCalledWith("plugin:dialog|open", {
      options: { directory: false, multiple: false, filters: [{ name: "Session logs", extensions: ["jsonl"] }] },
    });
    bridge.invoke.mockResolvedValueOnce(null);
    expect(await transport.pick_path()).toBeNull();
    expect(bridge.invoke).toHaveBeenLastCalledWith("plugin:dialog|open", {
      options: { directory: true, multiple: false },
    });
  });

  it("answers the save panel's flag for an export", async () => {
    const bridge = fake_bridge({ saved: false });
    const transport = await load_transport(bridge);
    const result = { content: "a,b", filename: "usage.csv", mime: "text/csv" };
    expect(await transport.deliver_export(result)).toBe(false);
    expect(bridge.invoke).toHaveBeenCalledWith("save_export", { content: "a,b", filename: "usage.csv" });
  });
});

describe("dispatch_request in the browser preview", () => {
  function stub_fetch(respond: () => Promise<Response> | Response) {
    const fetch = vi.fn(async () => respond());
    vi.stubGlobal("fetch", fetch);
    return fetch;
  }
  const json = (status: number, body: string) =>
    new Response(body, { status, headers: { "Content-Type": "application/json" } });

  it("posts the request and returns the whole body", async () => {
    const fetch = stub_fetch(() => json(200, '{"ok":true}'));
    const transport = await load_transport();
    const args = { settings: { notifications: true } };
    expect(await transport.dispatch_request("settings_save", args)).toEqual({ ok: true });
    expect(fetch).toHaveBeenCalledWith("/api/dispatch", {
      method: "POST",
      headers: { "Content-Type": "application/json" },
      body: JSON.stringify({ command: "settings_save", args, demo: false }),
    });
  });

  it.each([
    ["an error document", () => json(422, JSON.stringify({ error: user_error })), user_error.message],
    ["a refusal text", () => json(403, '{"error":"The preview service refuses requests from other origins."}'), "The preview service refuses requests from other origins."],
    ["no error", () => json(500, "{}"), "The local index could not complete this request."],
  ])("fails with %s", async (_, respond, message) => {
    stub_fetch(respond);
    const transport = await load_transport();
    await expect(transport.dispatch_request("snapshot", {})).rejects.toMatchObject({ data: { message } });
  });

  it("names the development command when the service is down or answers no JSON", async () => {
    const transport = await load_transport();
    vi.stubGlobal("fetch", vi.fn(async () => Promise.reject(new TypeError("Failed to fetch"))));
    await expect(transport.dispatch_request("snapshot", {})).rejects.toThrow(transport.SERVICE_UNREACHABLE);
    vi.stubGlobal("fetch", vi.fn(async () => json(500, "")));
    await expect(transport.dispatch_request("snapshot", {})).rejects.toThrow(transport.SERVICE_UNREADABLE);
  });

  it("refuses the desktop-only operations with their own texts", async () => {
    const transport = await load_transport();
    await expect(transport.pick_path()).rejects.toThrow(transport.PICK_PATH_UNAVAILABLE);
    await expect(transport.reveal_file("/x")).rejects.toThrow("Reveal in Finder is available in the desktop app.");
  });

  it("monitoring goes to its own routes", async () => {
    const fetch = stub_fetch(() => json(200, '{"paused":true}'));
    const transport = await load_transport();
    expect(await transport.monitoring_status()).toEqual({ paused: true });
    expect(fetch).toHaveBeenLastCalledWith("/api/health");
    await transport.set_monitoring(true);
    expect(fetch).toHaveBeenLastCalledWith("/api/monitoring", expect.objectContaining({ method: "POST", body: '{"paused":true}' }));
    vi.stubGlobal("fetch", vi.fn(async () => json(500, "{}")));
    await expect(transport.set_monitoring(false)).rejects.toThrow("Could not change monitoring.");
    await expect(transport.monitoring_status()).rejects.toThrow("Monitoring status is unavailable.");
  });

  it("downloads an export and releases the object after five seconds", async () => {
    vi.useFakeTimers();
    const revoke = vi.fn();
    URL.createObjectURL = vi.fn(() => "blob:export");
    URL.revokeObjectURL = revoke;
    const click = vi.spyOn(HTMLAnchorElement.prototype, "click").mockImplementation(() => {});
    const transport = await load_transport();
    expect(await transport.deliver_export({ content: "{}", filename: "usage.json", mime: "application/json" })).toBe(true);
    expect(click).toHaveBeenCalledOnce();
    vi.advanceTimersByTime(4999);
    expect(revoke).not.toHaveBeenCalled();
    vi.advanceTimersByTime(1);
    expect(revoke).toHaveBeenCalledWith("blob:export");
    vi.useRealTimers();
  });
});
