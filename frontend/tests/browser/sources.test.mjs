// The Sources page and the source dialog against the real engine, on the fixture home: one
// readable Claude Code folder and the default roots that do not exist there.
import assert from "node:assert/strict";
import { cpSync, existsSync, mkdirSync, readFileSync, writeFileSync } from "node:fs";
import path from "node:path";
import { describe, it } from "node:test";
import {
  engine_request,
  fixture_home,
  new_page,
  preview_suite,
  record_requests,
  repo_root,
  sleep,
  stored_view_state,
  until,
} from "./harness.mjs";

// The fixture home with a second folder of logs that the tests add as a source of their own;
// its second file holds a line that is no JSON at line 2.
function sources_home() {
  const home = fixture_home();
  const extra = path.join(home, "extra-logs");
  mkdirSync(extra, { recursive: true });
  const log = path.join(repo_root, "tests/fixtures/claude/agent-x9.jsonl");
  cpSync(log, path.join(extra, "agent-x9.jsonl"));
  const first = readFileSync(log, "utf8").split("\n")[0];
  writeFileSync(path.join(extra, "broken.jsonl"), `${first}\n{"type": "assistant", not json\n${first}\n`);
  return home;
}

const suite = preview_suite(sources_home);
const engine = (command, args) => engine_request(suite.service, command, args);
const sent = (requests, command, from = 0) =>
  requests.slice(from).filter((request) => request.body.command === command).map((request) => request.body.args);

async function engine_sources() {
  return (await engine("snapshot", { filter: {} })).sources;
}

async function source_at(ending) {
  const source = (await engine_sources()).find((row) => row.path.endsWith(ending));
  assert.ok(source, `a source at ${ending}`);
  return source;
}

async function open() {
  const { context, page } = await new_page(suite.browser, { init: stored_view_state({ page: "Sources" }) });
  const requests = record_requests(page);
  const errors = [];
  page.on("pageerror", (error) => errors.push(error.message));
  await page.goto(suite.service.url);
  await page.locator(".source-card").first().waitFor();
  return { context, page, requests, errors };
}

const card = (page, ending) => page.locator(".source-card", { has: page.locator(".source-path", { hasText: ending }) });
const summary = (page) => page.locator(".source-summary h2");

describe("the Sources page", () => {
  it("counts only enabled, reachable roots and sends the whole row when a source is switched off", async () => {
    await engine("source_remove", { id: (await source_at(".codex/archived_sessions")).id });
    const { context, page, requests, errors } = await open();
    await until(async () => (await page.locator(".source-card").count()) === 3, "three source cards");
    assert.equal(await summary(page).innerText(), "1 connected roots");

    const config = card(page, ".config/claude/projects");
    assert.equal(await config.locator(".source-card-heading > .badge").innerText(), "missing");
    assert.match(await config.locator(".source-card-heading > .badge").getAttribute("class"), /\bamber\b/);
    const row = await source_at(".config/claude/projects");
    const before = requests.length;
    await config.getByRole("switch", { name: `Enable ${row.label}` }).click();
    await config.and(page.locator(".disabled")).waitFor();
    assert.deepEqual(sent(requests, "source_save", before), [{ ...row, enabled: false }]);
    assert.equal(await config.getByRole("switch").getAttribute("aria-checked"), "false");
    const badge = config.locator(".source-card-heading > .badge");
    assert.equal(await badge.innerText(), "Disabled");
    assert.match(await badge.getAttribute("class"), /\bneutral\b/);
    assert.equal(await page.locator(".toast").count(), 0);

    // One healthy, one missing and one disabled root; the counts add up all three.
    const sources = await engine_sources();
    assert.deepEqual(
      sources.map((source) => [source.enabled, source.status === "missing"]).sort(),
      [[false, false], [true, false], [true, true]].sort(),
    );
    assert.equal(await summary(page).innerText(), "1 connected roots");
    const files = sources.reduce((sum, source) => sum + source.files, 0);
    const recognized = sources.reduce((sum, source) => sum + source.recognized, 0);
    assert.ok(recognized > 0);
    assert.equal(
      await page.locator(".source-summary p").innerText(),
      `${files} files discovered · ${recognized} recognized records`,
    );
    assert.deepEqual(errors, []);
    await context.close();
  });

  it("adds a source through the dialog, refills the dialog for each opening and removes the source", async () => {
    const { context, page, requests } = await open();
    await page.getByRole("button", { name: "Add source" }).click();
    const dialog = page.getByRole("dialog", { name: "Add a source" });
    const label = dialog.getByLabel("Source / profile label");
    const where = dialog.getByLabel("Absolute local path");
    const exclusions = dialog.getByLabel("Exclusion patterns");
    const enabled = dialog.getByRole("switch", { name: "Enable source" });
    assert.equal(await dialog.getByRole("button", { name: "Claude Code" }).getAttribute("aria-pressed"), "true");
    assert.equal(await where.getAttribute("placeholder"), "/Users/you/.claude/projects");
    await dialog.getByRole("button", { name: "Codex" }).click();
    assert.equal(await where.getAttribute("placeholder"), "/Users/you/.codex/sessions");
    await dialog.getByRole("button", { name: "Claude Code" }).click();

    const folder = path.join(suite.home, "extra-logs");
    await label.fill("  Extra logs ");
    await where.fill(`  ${folder} `);
    await exclusions.fill(" **/tmp/** \n\n**/node_modules/**");
    await dialog.getByRole("button", { name: "Connect source" }).click();
    await page.locator(".toast", { hasText: "Source saved" }).waitFor();
    await dialog.waitFor({ state: "detached" });
    assert.deepEqual(sent(requests, "source_save"), [
      { provider: "claude", label: "Extra logs", path: folder, enabled: true, exclusions: ["**/tmp/**", "**/node_modules/**"] },
    ]);
    const extra = card(page, "/extra-logs");
    await extra.waitFor();
    assert.equal(await extra.locator(".source-title h3 > span").first().innerText(), "Extra logs");
    assert.equal(await extra.getByText("Excluded: ").innerText(), "Excluded: **/tmp/**, **/node_modules/**");
    // The save read the folder before it answered.
    assert.equal(await extra.locator(".source-stats > div").first().innerText(), "2\nFiles");
    const diagnostics = extra.locator(".source-diagnostics");
    await diagnostics.getByText("File and line diagnostics").click();
    assert.equal(await diagnostics.locator("code").innerText(), `${path.join(folder, "broken.jsonl")}:2`);
    assert.match(await diagnostics.locator("li p").innerText(), /^Invalid JSON record skipped\./);

    await extra.getByRole("button", { name: "Configure" }).click();
    const configure = page.getByRole("dialog", { name: "Configure source" });
    assert.equal(await configure.getByLabel("Source / profile label").inputValue(), "Extra logs");
    assert.equal(await configure.getByLabel("Absolute local path").inputValue(), folder);
    assert.equal(await configure.getByLabel("Exclusion patterns").inputValue(), "**/tmp/**\n**/node_modules/**");
    await configure.getByRole("button", { name: "Save source" }).waitFor();
    await configure.getByRole("button", { name: "Cancel" }).click();
    await configure.waitFor({ state: "detached" });

    await page.getByRole("button", { name: "Add source" }).click();
    assert.equal(await dialog.getByRole("button", { name: "Claude Code" }).getAttribute("aria-pressed"), "true");
    assert.equal(await label.inputValue(), "Personal");
    assert.equal(await where.inputValue(), "");
    assert.equal(await exclusions.inputValue(), "");
    assert.equal(await enabled.getAttribute("aria-checked"), "true");
    await dialog.getByRole("button", { name: "Cancel" }).click();

    const id = (await source_at("/extra-logs")).id;
    const before = requests.length;
    await extra.getByRole("button", { name: "Remove" }).click();
    await page.locator(".toast", { hasText: "Source removed. Original logs are unchanged." }).waitFor();
    await extra.waitFor({ state: "detached" });
    assert.deepEqual(sent(requests, "source_remove", before), [{ id }]);
    assert.equal((await engine_sources()).some((source) => source.path.endsWith("/extra-logs")), false);
    await context.close();
  });

  it("keeps the dialog open with the fields as typed when the engine or the picker refuses", async () => {
    const { context, page, requests } = await open();
    await page.getByRole("button", { name: "Add source" }).click();
    const dialog = page.getByRole("dialog", { name: "Add a source" });
    const where = dialog.getByLabel("Absolute local path");
    await dialog.getByLabel("Source / profile label").fill("Work");
    await where.fill("relative/logs");
    await dialog.getByRole("button", { name: "Connect source" }).click();
    await dialog.getByRole("alert").filter({ hasText: "Select an absolute folder or JSONL path" }).waitFor();
    assert.equal(await dialog.getByLabel("Source / profile label").inputValue(), "Work");
    assert.equal(await where.inputValue(), "relative/logs");
    assert.equal(await dialog.getByRole("button", { name: "Connect source" }).isEnabled(), true);
    assert.equal(sent(requests, "source_save").length, 1);

    const choose = dialog.getByRole("button", { name: "Choose folder" });
    await choose.click();
    const picker = dialog
      .getByRole("alert")
      .filter({ hasText: "Native folder and file selection is available in the desktop app. Enter an absolute path here to use the browser preview." });
    await picker.waitFor();
    assert.equal(await choose.evaluate((button) => button === document.activeElement), true);
    assert.equal(await where.inputValue(), "relative/logs");
    await picker.getByRole("button", { name: "Dismiss error" }).click();
    await picker.waitFor({ state: "detached" });

    // An empty path is stopped by the form before anything is sent.
    await where.fill("");
    await dialog.getByRole("button", { name: "Connect source" }).click();
    await sleep(200);
    assert.equal(sent(requests, "source_save").length, 1);
    assert.equal(await where.evaluate((input) => input.validity.valueMissing), true);
    await context.close();
  });

  it("rebuilds only after the confirmation, and shows a refused rebuild inside it", async () => {
    const { context, page, requests } = await open();
    await page.getByRole("button", { name: "Rebuild index" }).click();
    const confirm = page.getByRole("dialog", { name: "Rebuild the local index?" });
    await confirm.getByText("A SQLite backup is saved before the rebuild").waitFor();
    assert.equal(sent(requests, "rescan").length, 0);

    // A missing root that is still enabled stops the rebuild before anything is forgotten.
    await confirm.getByRole("button", { name: "Rebuild index" }).click();
    await confirm.getByRole("alert").filter({ hasText: "A source cannot be read; rebuild was not started." }).waitFor();
    assert.deepEqual(sent(requests, "rescan"), [{ rebuild: true }]);
    await confirm.getByRole("button", { name: "Cancel" }).click();
    await confirm.waitFor({ state: "detached" });

    for (const source of await engine_sources()) {
      if (source.enabled && source.status === "missing") await engine("source_remove", { id: source.id });
    }
    await page.getByRole("button", { name: "Rebuild index" }).click();
    await confirm.getByRole("button", { name: "Rebuild index" }).click();
    await page.locator(".toast", { hasText: "Local index rebuilt" }).waitFor();
    await confirm.waitFor({ state: "detached" });
    const note = await page.getByText("Preserved index: ").innerText();
    const backup = note.slice("Preserved index: ".length);
    assert.ok(path.isAbsolute(backup) && existsSync(backup), note);
    assert.deepEqual(sent(requests, "rescan"), [{ rebuild: true }, { rebuild: true }]);
    await context.close();
  });

  it("shows a rescan under way, pauses and resumes monitoring, and opens the demo workspace", async () => {
    const { context, page, requests } = await open();
    let release;
    const held = new Promise((resolve) => (release = resolve));
    await page.route("**/api/dispatch", async (route) => {
      if (route.request().postDataJSON()?.command === "rescan") await held;
      await route.continue();
    });
    const actions = page.locator(".source-summary-actions");
    await actions.getByRole("button", { name: "Rescan" }).click();
    const scanning = actions.getByRole("button", { name: "Scanning…" });
    await scanning.waitFor();
    assert.equal(await scanning.isDisabled(), true);
    assert.equal(await actions.locator(".badge").innerText(), "Reconciling…");
    release();
    await page.locator(".toast", { hasText: "Source scan complete" }).waitFor();
    await actions.getByRole("button", { name: "Rescan" }).waitFor();
    assert.deepEqual(sent(requests, "rescan"), [{}]);
    assert.equal(await actions.locator(".badge").innerText(), "Monitoring locally");

    await actions.getByRole("button", { name: "Pause" }).click();
    await actions.getByRole("button", { name: "Resume" }).waitFor();
    assert.equal(await actions.locator(".badge.amber").innerText(), "Monitoring paused");
    await actions.getByRole("button", { name: "Resume" }).click();
    await actions.getByRole("button", { name: "Pause" }).waitFor();
    assert.equal(await actions.locator(".badge.mint").innerText(), "Monitoring locally");

    const from = requests.length;
    const workspace = page.locator(".source-info-card");
    await workspace.getByRole("button", { name: "Explore demo workspace" }).click();
    await workspace.getByRole("button", { name: "Return to my data" }).waitFor();
    await until(() => requests.slice(from).some((request) => request.body.demo === true), "a demo request");
    await context.close();
  });
});
