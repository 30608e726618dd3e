// Every exchange with the native side or the preview service goes through this module.
import { normalize_error } from "./errors";

export type Json = unknown;
export type Unlisten = () => void;

export interface DesktopBridge {
  invoke(command: string, args?: Record<string, unknown>): Promise<unknown>;
  listen(event: string, callback: (payload: unknown) => void): Promise<Unlisten> | Unlisten;
}

declare global {
  interface Window {
    __VANTLE_IPC__?: DesktopBridge;
  }
}

function bridge(): DesktopBridge | undefined {
  return typeof window !== "undefined" ? window.__VANTLE_IPC__ : undefined;
}

// Decided once, when the page loads.
export const in_desktop_shell: boolean = bridge() !== undefined;

const DESKTOP_KEYS = ["close_to_tray", "launch_at_login", "notifications"] as const;

export const SERVICE_UNREACHABLE =
  "The local preview service is unavailable. Start it with `scripts/run.sh`, or open the desktop app.";
export const SERVICE_UNREADABLE =
  "The local preview service is unavailable or answered unreadably. `scripts/run.sh` builds the front-end and starts the preview service with it.";
export const REQUEST_FAILED = "The local index could not complete this request.";

export async function invoke_command<T = Json>(
  command: string,
  args: Record<string, unknown> = {},
): Promise<T> {
  const ipc = bridge();
  if (!ipc) throw normalize_error(new Error(`${command} is available in the desktop app.`));
  try {
    return (await ipc.invoke(command, args)) as T;
  } catch (failure) {
    throw normalize_error(failure);
  }
}

function holds_desktop_key(args: unknown): Record<string, unknown> | null {
  if (typeof args !== "object" || args === null) return null;
  const settings = (args as { settings?: unknown }).settings;
  if (typeof settings !== "object" || settings === null) return null;
  return DESKTOP_KEYS.some((key) => key in settings) ? (settings as Record<string, unknown>) : null;
}

async function post_preview(url: string, body: unknown): Promise<Response> {
  try {
    return await fetch(url, {
      method: "POST",
      headers: { "Content-Type": "application/json" },
      body: JSON.stringify(body),
    });
  } catch {
    throw new Error(SERVICE_UNREACHABLE);
  }
}

export async function dispatch_request<T = Json>(
  command: string,
  args: Json = {},
  demo = false,
): Promise<T> {
  const request = { command, args, demo };
  if (in_desktop_shell) {
    const settings = command === "settings_save" && !demo ? holds_desktop_key(args) : null;
    if (settings) return invoke_command<T>("desktop_settings", { settings });
    return invoke_command<T>("dispatch", { request });
  }
  const response = await post_preview("/api/dispatch", request);
  let body: unknown;
  try {
    body = await response.json();
  } catch {
    throw new Error(SERVICE_UNREADABLE);
  }
  if (!response.ok) {
    const error =
      typeof body === "object" && body !== null && "error" in body
        ? (body as { error: unknown }).error
        : undefined;
    throw normalize_error(error ?? REQUEST_FAILED);
  }
  return body as T;
}

export interface RestoreAnswer {
  restored: boolean;
  backup?: string;
}

export async function request_restore(): Promise<RestoreAnswer> {
  return invoke_command<RestoreAnswer>("restore_index");
}

export const PICK_PATH_UNAVAILABLE =
  "Native folder and file selection is available in the desktop app. Enter an absolute path here to use the browser preview.";

export async function pick_path(directory = true): Promise<{ path: string } | null> {
  if (!in_desktop_shell) throw new Error(PICK_PATH_UNAVAILABLE);
  const options: Record<string, unknown> = { directory, multiple: false };
  if (!directory) options.filters = [{ name: "Session logs", extensions: ["jsonl"] }];
  const answer = await invoke_command("plugin:dialog|open", { options });
  return typeof answer === "string" ? { path: answer } : null;
}

export interface ExportResult {
  content: string;
  filename: string;
  mime: string;
}

export const DOWNLOAD_RELEASE_MS = 5000;

export async function deliver_export(result: ExportResult): Promise<boolean> {
  if (in_desktop_shell) {
    const answer = await invoke_command<{ saved?: boolean }>("save_export", {
      content: result.content,
      filename: result.filename,
    });
    return answer?.saved === true;
  }
  const url = URL.createObjectURL(new Blob([result.content], { type: result.mime }));
  const link = document.createElement("a");
  link.href = url;
  link.download = result.filename;
  link.style.display = "none";
  document.body.appendChild(link);
  link.click();
  link.remove();
  setTimeout(() => URL.revokeObjectURL(url), DOWNLOAD_RELEASE_MS);
  return true;
}

export const REVEAL_UNAVAILABLE = "Reveal in Finder is available in the desktop app.";

export async function reveal_file(path: string): Promise<void> {
  if (!in_desktop_shell) throw new Error(REVEAL_UNAVAILABLE);
  await invoke_command("reveal_path", { path });
}

export async function set_monitoring(paused: boolean): Promise<void> {
  if (in_desktop_shell) {
    await invoke_command("monitoring", { paused });
    return;
  }
  const response = await fetch("/api/monitoring", {
    method: "POST",
    headers: { "Content-Type": "application/json" },
    body: JSON.stringify({ paused }),
  });
  if (!response.ok) throw new Error("Could not change monitoring.");
}

export async function monitoring_status(): Promise<{ paused: boolean }> {
  if (in_desktop_shell) return invoke_command<{ paused: boolean }>("monitoring");
  const response = await fetch("/api/health");
  if (!response.ok) throw new Error("Monitoring status is unavailable.");
  return (await response.json()) as { paused: boolean };
}

export async function open_compact_monitor(): Promise<void> {
  await invoke_command("compact");
}

// Subscribes to a shell event; outside the shell there are no events.
export async function listen_event(
  event: string,
  callback: (payload: unknown) => void,
): Promise<Unlisten> {
  const ipc = bridge();
  if (!ipc) return () => {};
  return await ipc.listen(event, callback);
}
