// Shared pieces of the browser tests: Debian's Chromium through playwright-core, the C++ preview
// service on a throw-away data directory, and the scriptable test service.
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { cpSync, mkdirSync, mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { after, before, beforeEach } from "node:test";
import { fileURLToPath } from "node:url";
import { chromium } from "playwright-core";
import { start_test_service } from "./test-service.mjs";

const here = path.dirname(fileURLToPath(import.meta.url));
export const frontend_root = path.resolve(here, "../..");
export const repo_root = path.resolve(frontend_root, "..");
export const dist = path.join(frontend_root, "dist");
export const preview_binary =
  process.env.VANTLE_PREVIEW_BIN ?? path.join(repo_root, "build/bin/vantle-preview");

export const CHROMIUM_ARGS = [
  "--headless",
  "--no-sandbox",
  "--disable-gpu",
  "--disable-quic",
  "--no-first-run",
  "--disable-background-networking",
  "--disable-component-update",
  "--disable-sync",
];

export async function launch_browser() {
  return chromium.launch({
    executablePath: process.env.VANTLE_CHROMIUM ?? "/usr/bin/chromium",
    args: CHROMIUM_ARGS,
  });
}

export async function new_page(browser, { width = 1440, height = 920, colorScheme = "dark", init } = {}) {
  const context = await browser.newContext({
    viewport: { width, height },
    locale: "en-US",
    timezoneId: "America/Chicago",
    colorScheme,
  });
  if (init) await context.addInitScript(init);
  const page = await context.newPage();
  return { context, page };
}

// Collects the bodies of every POST to /api/dispatch the page sends, with the time it was sent.
export function record_requests(page) {
  const requests = [];
  page.on("request", (request) => {
    if (request.url().endsWith("/api/dispatch") && request.method() === "POST") {
      requests.push({ at: Date.now(), body: JSON.parse(request.postData() ?? "null") });
    }
  });
  return requests;
}

function wait_for_line(child, pattern, timeout_ms = 15000) {
  return new Promise((resolve, reject) => {
    let seen = "";
    const timer = setTimeout(() => reject(new Error(`no "${pattern}" from the service: ${seen}`)), timeout_ms);
    const on_data = (chunk) => {
      seen += chunk.toString();
      const match = seen.match(pattern);
      if (match) {
        clearTimeout(timer);
        child.stdout.off("data", on_data);
        resolve(match);
      }
    };
    child.stdout.on("data", on_data);
    child.stderr.on("data", (chunk) => (seen += chunk.toString()));
    child.on("exit", (code) => {
      clearTimeout(timer);
      reject(new Error(`service exited with ${code}: ${seen}`));
    });
  });
}

// A data directory with one small Claude Code log under a throw-away home folder.
export function fixture_home() {
  const home = mkdtempSync(path.join(tmpdir(), "vantle-browser-"));
  const project = path.join(home, ".claude/projects/-home-dev-shop");
  mkdirSync(project, { recursive: true });
  mkdirSync(path.join(home, ".codex"), { recursive: true });
  cpSync(path.join(repo_root, "tests/fixtures/claude/3f2a-session.jsonl"), path.join(project, "3f2a-session.jsonl"));
  mkdirSync(path.join(home, "data"), { recursive: true });
  return home;
}

export async function start_preview(home) {
  const child = spawn(
    preview_binary,
    ["--data-dir", path.join(home, "data"), "--port", "0", "--frontend", dist],
    {
      env: { PATH: process.env.PATH, HOME: home, CODEX_HOME: path.join(home, ".codex"), TZ: "UTC" },
      stdio: ["ignore", "pipe", "pipe"],
    },
  );
  const match = await wait_for_line(child, /http:\/\/127\.0\.0\.1:(\d+)\//);
  return {
    url: `http://127.0.0.1:${match[1]}/`,
    async stop() {
      if (child.exitCode === null) {
        const exited = new Promise((resolve) => child.once("exit", resolve));
        child.kill("SIGTERM");
        await exited;
      }
    },
  };
}

export function remove_home(home) {
  rmSync(home, { recursive: true, force: true });
}

export const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// Polls `check` every 50 ms for up to 5 s; fails naming `what` when it never holds.
export async function until(check, what) {
  for (let tries = 0; tries < 100; tries += 1) {
    if (await check()) return;
    await sleep(50);
  }
  assert.fail(`timed out waiting for ${what}`);
}

// A page script that stores `entries` in localStorage before the app reads it.
export const stored_items = (entries) => `(${(values) => {
  for (const [key, value] of Object.entries(values)) localStorage.setItem(key, value);
}})(${JSON.stringify(entries)})`;

// The same for the app's view state: each value as JSON under its "vantle:" key.
export const stored_view_state = (entries) =>
  stored_items(Object.fromEntries(Object.entries(entries).map(([key, value]) => [`vantle:${key}`, JSON.stringify(value)])));

// Asks the engine through the preview service, as the page would.
export async function engine_request(service, command, args, demo = false) {
  const response = await fetch(new URL("api/dispatch", service.url), {
    method: "POST",
    headers: { "Content-Type": "application/json" },
    body: JSON.stringify({ command, args, demo }),
  });
  return response.json();
}

// Chromium and the scriptable test service over the built front-end, started before the file's
// (or the enclosing suite's) tests and stopped after them; each test starts with no recorded request.
export function scripted_suite() {
  const suite = { browser: undefined, service: undefined };
  before(async () => {
    [suite.browser, suite.service] = await Promise.all([launch_browser(), start_test_service(dist)]);
  });
  after(async () => {
    await suite.browser?.close();
    await suite.service?.stop();
  });
  beforeEach(() => {
    suite.service.requests.length = 0;
  });
  return suite;
}

// Chromium and a preview service on the home folder `make_home` returns, started before the
// file's tests and stopped after them; `ready` may wait for what the tests need of the index.
export function preview_suite(make_home, ready = async () => {}) {
  const suite = { browser: undefined, service: undefined, home: undefined };
  before(async () => {
    suite.home = make_home();
    [suite.browser, suite.service] = await Promise.all([launch_browser(), start_preview(suite.home)]);
    mkdirSync(path.join(frontend_root, "test-results"), { recursive: true });
    await ready(suite);
  });
  after(async () => {
    await suite.browser?.close();
    await suite.service?.stop();
    if (suite.home) remove_home(suite.home);
  });
  return suite;
}
