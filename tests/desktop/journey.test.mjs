// The whole application as a user meets it, in the real desktop window: WebKitWebDriver drives
// the `vantle` binary's main view (started with "--automation") on a small history of its own:
// a source added through the Sources page, its sessions listed, one opened in the inspector, a
// budget saved, the light theme chosen and a CSV export saved through GTK's file chooser (typed
// in with xdotool) whose file must equal the engine's own export of the same request.
//
// Run under a display and a session bus of its own, as ctest does:
//   xvfb-run -a -s "-screen 0 1920x1080x24" dbus-run-session -- node --test journey.test.mjs
// VANTLE_BINARY names the application (default build/bin/vantle); VANTLE_JOURNEY_SHOTS, when set,
// is a folder that receives a screenshot of the window after each step.
import assert from "node:assert/strict";
import { execFile } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { after, before, test } from "node:test";
import { fileURLToPath } from "node:url";
import { promisify } from "node:util";
import { EVENT_COUNT, SESSIONS, write_journey_history } from "./journey-history.mjs";
import { Driver, literal, until } from "./webdriver.mjs";

const run_program = promisify(execFile);
const here = path.dirname(fileURLToPath(import.meta.url));
const binary = process.env.VANTLE_BINARY ?? path.resolve(here, "../../build/bin/vantle");
const driver_binary = process.env.VANTLE_WEBDRIVER ?? "/usr/bin/WebKitWebDriver";
const shots = process.env.VANTLE_JOURNEY_SHOTS;

const work = mkdtempSync(path.join(tmpdir(), "vantle-journey-"));
const home = path.join(work, "home");
const exports = path.join(work, "exports");
let folders;
let driver;

// The fixture's sessions by their engine ids, with the names the engine gives them.
const names = new Map(SESSIONS.map((session) => [`${session.provider}:${session.id}`, null]));
const session_row = (name) =>
  `//button[contains(@class,'session-row-main')][.//*[normalize-space(.)=${literal(name)}]]`;

const nav_item = (name) => `//button[contains(@class,'nav-item')][span[normalize-space(.)=${literal(name)}]]`;
const button = (text, scope = "") => `${scope}//button[normalize-space(.)=${literal(text)}]`;
const field = (label, scope = "") =>
  `${scope}//label[span[normalize-space(.)=${literal(label)}]]//*[self::input or self::textarea or self::select]`;
const dialog = (title) => `//*[@role='dialog'][.//*[normalize-space(.)=${literal(title)}]]`;
const PROVIDER_NAMES = { claude: "Claude Code", codex: "Codex" };

async function show_page(name) {
  await driver.click(await driver.wait_for(nav_item(name)));
  await driver.wait_for(`${nav_item(name)}[contains(@class,'active')]`);
}

// One engine request through the page's bridge, as the front-end sends it.
function engine_request(command, args = {}) {
  return driver.run(
    `const [request] = args;
     return window.__VANTLE_IPC__.invoke("dispatch", { request });`,
    [{ command, args, demo: false }],
  );
}

async function shot(name) {
  if (!shots) return;
  mkdirSync(shots, { recursive: true });
  // The window may not have painted the last change yet (it repaints after the save panel).
  await driver.run("for (let i = 0; i < 2; i += 1) await new Promise((done) => requestAnimationFrame(done));");
  await driver.screenshot(path.join(shots, `${name}.png`));
}

// The lines of a CSV export, leaving out the moment each export was made (the "as_of" of its
// reporting range).
function csv_lines(content) {
  return content.replace(/""as_of"":""[^"]*""/g, 'AS_OF').split("\r\n");
}

function xdotool(...args) {
  return run_program("xdotool", args, { timeout: 15_000 });
}

// The shown windows whose title matches `pattern`.
async function windows_named(pattern) {
  try {
    const { stdout } = await xdotool("search", "--onlyvisible", "--name", pattern);
    return stdout.trim().split("\n");
  } catch (error) {
    if (error.code === 1) return [];  // none
    throw error;
  }
}

before(async () => {
  if (!process.env.DISPLAY) throw new Error("no display: run the journey under xvfb-run");
  for (const folder of [home, exports, path.join(work, "runtime")]) {
    mkdirSync(folder, { recursive: true, mode: 0o700 });
  }
  folders = write_journey_history(path.join(work, "history"));
  // The application keeps everything under these folders, away from the user's own.
  const env = {
    PATH: process.env.PATH,
    DISPLAY: process.env.DISPLAY,
    XAUTHORITY: process.env.XAUTHORITY ?? "",
    DBUS_SESSION_BUS_ADDRESS: process.env.DBUS_SESSION_BUS_ADDRESS ?? "",
    HOME: home,
    XDG_CONFIG_HOME: path.join(home, ".config"),
    XDG_DATA_HOME: path.join(home, ".local/share"),
    XDG_CACHE_HOME: path.join(home, ".cache"),
    XDG_STATE_HOME: path.join(home, ".local/state"),
    XDG_RUNTIME_DIR: path.join(work, "runtime"),
    VANTLE_DATA_DIR: path.join(work, "data"),
    TZ: "UTC",
    LANG: "C.UTF-8",
    NO_AT_BRIDGE: "1",
    GTK_A11Y: "none",
    // Each run starts with an empty home: a shader cache there would only be written, never read.
    MESA_SHADER_CACHE_DISABLE: "true",
  };
  driver = await Driver.start(driver_binary, env);
  await driver.open({ "webkitgtk:browserOptions": { binary, args: ["--automation"] } });
  await driver.wait_for("//nav[@aria-label='Main navigation']", 20_000);
});

after(async () => {
  await driver?.close();
  // The web processes end a moment after the window: each attempt removes what is there by then.
  for (let attempt = 1; ; attempt += 1) {
    try {
      rmSync(work, { recursive: true, force: true });
      break;
    } catch (error) {
      if (attempt === 20) throw error;
      await new Promise((done) => setTimeout(done, 250));
    }
  }
});

test("the session attaches to the main window showing the front-end", async () => {
  assert.equal(await driver.title(), "Vantle — Session analytics");
  assert.equal(await driver.url(), "vantle://app/index.html");
  await shot("01-attached");
});

test("a source per provider is added through the Sources page's dialog", async () => {
  await show_page("Sources");
  for (const provider of ["claude", "codex"]) {
    await driver.click(await driver.wait_for(button("Add source")));
    const form = dialog("Add a source");
    await driver.wait_for(form);
    await driver.click(await driver.wait_for(button(PROVIDER_NAMES[provider], form)));
    await driver.type(await driver.find(field("Source / profile label", form)), `Journey ${provider}`);
    await driver.type(await driver.find(field("Absolute local path", form)), folders[provider]);
    await driver.click(await driver.find(button("Connect source", form)));
    await driver.gone(form, 20_000);
    await driver.wait_for(`//*[normalize-space(.)=${literal(folders[provider])}]`);
  }
  await shot("02-sources");
  const { sources } = await engine_request("snapshot");
  for (const provider of ["claude", "codex"]) {
    const added = sources.find((source) => source.path === folders[provider]);
    assert.ok(added, `no source at ${folders[provider]}`);
    assert.deepEqual([added.provider, added.label, added.enabled], [provider, `Journey ${provider}`, true]);
  }
});

test("the sources' sessions appear on the Sessions page", async () => {
  const { sessions } = await engine_request("snapshot");
  for (const row of sessions) if (names.has(row.id)) names.set(row.id, row.name);
  assert.deepEqual([...names].filter(([, name]) => !name).map(([id]) => id), [], "sessions the engine did not index");
  await show_page("Sessions");
  for (const name of names.values()) await driver.wait_for(session_row(name));
  await shot("03-sessions");
});

test("a session opens in the inspector", async () => {
  const chosen = SESSIONS[0];
  const name = names.get(`${chosen.provider}:${chosen.id}`);
  await driver.click(await driver.wait_for(session_row(name)));
  const inspector = "//aside[contains(@class,'inspector')]";
  await driver.wait_for(`${inspector}//h2[normalize-space(.)=${literal(name)}]`);
  const events = await driver.wait_for(`${inspector}//*[contains(normalize-space(.),' usage events') and not(*)]`);
  assert.equal(await driver.text(events), `${chosen.usage.length} usage events`);
  await shot("04-inspector");
});

test("a budget is saved on Budgets & Limits", async () => {
  await show_page("Budgets & Limits");
  await driver.click(await driver.wait_for(button("Create budget")));
  const form = dialog("Create a local budget");
  await driver.wait_for(form);
  await driver.type(await driver.find(field("Budget name", form)), "Journey budget");
  await driver.type(await driver.find(field("Budget amount", form)), "25");
  await shot("05-budget-dialog");
  await driver.click(await driver.find(button("Save budget", form)));
  await driver.gone(form);
  await driver.wait_for(`//*[contains(@class,'budget-card')][.//*[normalize-space(.)='Journey budget']]`);
  const { budgets } = await engine_request("snapshot");
  const saved = budgets.find((budget) => budget.name === "Journey budget");
  assert.ok(saved, "the engine holds no such budget");
  assert.deepEqual([saved.amount, saved.unit, saved.period, saved.threshold], [25, "usd", "month", 80]);
  await shot("05-budget-saved");
});

test("the light theme is chosen on Settings", async () => {
  await show_page("Settings");
  const tab = await driver.wait_for(button("Appearance"));
  await driver.click(tab);
  const ivory = "//button[contains(@class,'theme-option')][.//*[normalize-space(.)='Warm ivory']]";
  await driver.click(await driver.wait_for(ivory));
  await until(
    async () => (await driver.execute("return document.documentElement.getAttribute('data-theme')")) === "light",
    'data-theme "light"',
  );
  const { settings } = await engine_request("snapshot");
  assert.equal(settings.theme, "light");
  await shot("06-light-theme");
});

test("a CSV export saved to a chosen file equals the engine's export", async () => {
  const destination = path.join(exports, "journey.csv");
  await driver.click(await driver.wait_for("//button[contains(@class,'export-top')]"));
  const form = dialog("Export usage");
  await driver.wait_for(form);
  const switch_on = async (label) => {
    const toggle = await driver.find(`${form}//button[@role='switch'][@aria-label=${literal(label)}]`);
    return (await driver.attribute(toggle, "aria-checked")) === "true";
  };
  const request = {
    format: "csv",
    filter: await driver.execute("return JSON.parse(localStorage.getItem('vantle:filter') ?? '{}')"),
    redact_paths: await switch_on("Redact file paths"),
    redact_labels: await switch_on("Redact custom labels"),
  };
  await driver.click(await driver.find(button("Export CSV", form)));

  // GTK's file chooser: the name field has the focus; a path typed there is where it saves.
  const panels = await until(async () => {
    const found = await windows_named("^Save export$");
    return found.length > 0 && found;
  }, "the save panel");
  const panel = panels[0];
  await xdotool("windowfocus", "--sync", panel);
  await xdotool("key", "--clearmodifiers", "ctrl+a");
  await xdotool("type", "--delay", "5", destination);
  await xdotool("key", "Return");

  await driver.wait_for(`//*[@role='status'][contains(normalize-space(.),'Export ready')]`, 15_000);
  await driver.gone(form);
  assert.ok(existsSync(destination), "no file at the chosen path");
  const saved = csv_lines(readFileSync(destination, "utf8"));
  const engine = csv_lines((await engine_request("export", request)).content);
  const differing = saved.findIndex((line, index) => line !== engine[index]);
  assert.ok(differing === -1 && saved.length === engine.length,
    `the file differs from the engine's export at line ${differing + 1}:\n${saved[differing]}\n${engine[differing]}`);
  assert.match(saved[0], /^session_id,timestamp_utc,/);
  assert.equal(saved.filter((line) => line !== "").length - 1, EVENT_COUNT);
  await shot("07-exported");
});

test("ending the session closes the application", async () => {
  assert.equal((await windows_named("^Vantle$")).length, 1);
  await driver.end_session();
  await until(async () => (await windows_named("^Vantle$")).length === 0, "the main window to close");
});
