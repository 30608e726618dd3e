// What the engine cannot do on cue, staged by the scriptable test service, and the desktop-only
// paths driven through a fake shell bridge.
import assert from "node:assert/strict";
import { beforeEach, describe, it } from "node:test";
import {
  new_page,
  record_requests,
  scripted_suite,
  sleep,
  stored_items,
} from "./harness.mjs";
import { CORRUPT_INDEX, install_fake_bridge, snapshot_document } from "./fixtures.mjs";

const staged = scripted_suite();

beforeEach(() => {
  staged.service.paused = false;
  staged.service.answer = () => ({ body: snapshot_document() });
});

async function open({ init, bridge } = {}) {
  const { context, page } = await new_page(staged.browser);
  if (bridge) await context.addInitScript(install_fake_bridge, bridge);
  if (init) await context.addInitScript(init);
  const errors = [];
  page.on("pageerror", (error) => errors.push(error.message));
  // What this page sent: a closing page of an earlier test may still reach the service.
  const requests = record_requests(page);
  await page.goto(staged.service.url);
  return { context, page, errors, sent: () => requests.map((request) => request.body) };
}


describe("answers out of order and failures", () => {
  it("drops a late snapshot answer that a filter change overtook", async () => {
    staged.service.answer = (request) =>
      request.args.filter.provider === "codex"
        ? { body: snapshot_document({ timezone: "Asia/Tokyo" }), delay: 900 }
        : { body: snapshot_document({ timezone: "UTC" }) };
    const { context, page, sent } = await open({
      init: stored_items({ "vantle:filter": '{"provider":"codex"}', "vantle:page": '"Projects"' }),
    });
    const pill = page.locator(".filter-chip", { hasText: "provider: codex" });
    await pill.waitFor();
    await sleep(300); // the first load is in flight now
    await pill.click();
    const line = page.getByLabel("Reporting range");
    await line.getByText(/^UTC · /).waitFor();
    await sleep(900);
    assert.match(await line.innerText(), /^UTC · /);
    // The codex snapshot, then the overtaking one (and a periodic reload when the machine is slow).
    const providers = sent()
      .filter((request) => request.command === "snapshot")
      .map((request) => request.args.filter.provider ?? null);
    assert.equal(providers[0], "codex");
    assert.equal(providers.filter((provider) => provider === "codex").length, 1);
    assert.ok(providers.length >= 2);
    await context.close();
  });

  it("shows the recovery screen for a first snapshot answered 500 without a body, and the banner later", async () => {
    let fail = true;
    staged.service.answer = (request) =>
      fail ? { status: 500, body: "" } : request.command === "index_retry" ? { body: { ok: true } } : { body: snapshot_document() };
    const { context, page } = await open();
    const screen = page.locator(".recovery-screen");
    await screen.getByRole("heading", { name: "Open your local index" }).waitFor();
    assert.match(await screen.getByRole("alert").innerText(), /The local preview service is unavailable/);
    assert.equal(await screen.getByRole("button", { name: "Select backup to restore…" }).count(), 0);
    fail = false;
    await screen.getByRole("button", { name: "Retry opening index" }).click();
    await page.getByLabel("Reporting range").waitFor();
    staged.service.answer = (request) =>
      request.command === "rescan" ? { body: { ok: true, backup: null } } : { status: 500, body: "{}" };
    await page.getByRole("button", { name: "Refresh indexed data" }).click();
    await page.locator(".toast", { hasText: "Sources rescanned" }).waitFor();
    await page.locator(".error-banner").waitFor();
    assert.match(
      await page.locator(".error-banner").innerText(),
      /Index needs attention\. The local index could not complete this request\./,
    );
    assert.equal(await page.locator(".monitor-status").innerText(), "Connection issue");
    assert.equal(await page.locator(".recovery-screen").count(), 0);
    await context.close();
  });

  it("keeps the runner's error under the top bar with its own text", async () => {
    staged.service.answer = (request) =>
      request.command === "rescan" ? { status: 500, body: "{}" } : { body: snapshot_document() };
    const { context, page } = await open();
    await page.getByLabel("Reporting range").waitFor();
    await page.getByRole("button", { name: "Refresh indexed data" }).click();
    const notice = page.locator(".main-shell .error-notice");
    await notice.getByText("The local index could not complete this request.").waitFor();
    await notice.getByRole("button", { name: "Dismiss error" }).click();
    await notice.waitFor({ state: "detached" });
    await context.close();
  });

  it("names the development command when the service cannot be reached", async () => {
    const { context, page } = await new_page(staged.browser);
    await page.route("**/api/**", (route) => route.abort());
    await page.goto(staged.service.url);
    const notice = page.locator(".recovery-screen .error-notice").first();
    await notice.waitFor();
    assert.match(await notice.innerText(), /Start it with `scripts\/run\.sh`/);
    await context.close();
  });

  it("starts with defaults when stored state is corrupt", async () => {
    const { context, page, errors, sent } = await open({
      init: stored_items({ "vantle:filter": "{not json", "vantle:page": "42", "vantle:compare": '"x"' }),
    });
    await page.getByLabel("Reporting range").waitFor();
    assert.equal(await page.locator(".breadcrumbs strong").innerText(), "Live");
    assert.deepEqual(sent()[0], { command: "snapshot", args: { filter: {} }, demo: false });
    assert.deepEqual(errors, []);
    await context.close();
  });
});

describe("design", () => {
  it("sizes the sidebar and dialogs at the window widths", async () => {
    const { context, page } = await open();
    await page.getByLabel("Reporting range").waitFor();
    const measure = () =>
      page.evaluate(() => [
        document.querySelector(".sidebar").getBoundingClientRect().width,
        document.querySelector(".main-shell").getBoundingClientRect().left,
        // the active item's bar sits flush with the window's left side
        Math.round(
          document.querySelector(".nav-item.active").getBoundingClientRect().left +
            parseFloat(getComputedStyle(document.querySelector(".nav-item.active"), "::before").left),
        ),
      ]);
    for (const [width, sidebar] of [[1550, 216], [1549, 200], [1250, 185], [1050, 170], [800, 62]]) {
      await page.setViewportSize({ width, height: 700 });
      assert.deepEqual(await measure(), [sidebar, sidebar, 0], `at ${width} px`);
    }
    await page.setViewportSize({ width: 400, height: 700 });
    await page.keyboard.press("Control+e");
    const dialog = page.getByRole("dialog", { name: "Export usage" });
    await dialog.waitFor();
    assert.equal((await dialog.boundingBox()).width, 368);
    await context.close();
  });

  it("follows the system appearance under the theme system and stays dark before a snapshot", async () => {
    const settings = { ...snapshot_document().settings, theme: "system" };
    staged.service.answer = () => ({ body: { ...snapshot_document(), settings } });
    const { context, page } = await open();
    const background = () => page.evaluate(() => getComputedStyle(document.body).backgroundColor);
    assert.equal(await background(), "rgb(23, 25, 28)");
    await page.getByLabel("Reporting range").waitFor();
    assert.equal(await page.evaluate(() => document.documentElement.dataset.theme), "system");
    await page.emulateMedia({ colorScheme: "light" });
    await page.waitForFunction(() => getComputedStyle(document.body).backgroundColor === "rgb(246, 245, 241)");
    await page.emulateMedia({ colorScheme: "dark" });
    await page.waitForFunction(() => getComputedStyle(document.body).backgroundColor === "rgb(23, 25, 28)");
    await context.close();
  });
});

describe("recovery of a broken index", () => {
  it("preserves a copy, shows its path and opens the frame once a snapshot loads", async () => {
    let broken = true;
    staged.service.answer = (request) => {
      if (request.command === "index_preserve") return { body: { ok: true, backup: "/data/recovery-20260301" } };
      if (request.command === "index_retry") {
        return broken ? { status: 422, body: { error: CORRUPT_INDEX } } : { body: { ok: true, backup: null } };
      }
      return broken ? { status: 422, body: { error: CORRUPT_INDEX } } : { body: snapshot_document() };
    };
    const { context, page } = await open({ init: stored_items({ "vantle:demo": "false" }) });
    const screen = page.locator(".recovery-screen");
    await screen.getByText("The local index could not be read.").waitFor();
    await screen.getByRole("button", { name: "Retry opening index" }).click();
    await screen.locator(".error-notice", { hasText: "Dismiss error" }).waitFor();
    assert.equal(await screen.locator(".error-notice").count(), 2);

    await screen.getByRole("button", { name: "Preserve recovery copy" }).click();
    await screen.getByText("Recovery copy saved: /data/recovery-20260301").waitFor();
    assert.deepEqual(
      staged.service.requests.filter((request) => request.command.startsWith("index_")),
      [
        { command: "index_retry", args: {}, demo: false },
        { command: "index_preserve", args: {}, demo: false },
      ],
    );
    broken = false;
    await screen.getByRole("button", { name: "Retry opening index" }).click();
    await page.getByLabel("Reporting range").waitFor();
    await page.locator(".main-shell").getByText("Recovery copy saved: /data/recovery-20260301").waitFor();
    await context.close();
  });
});

describe("inside the desktop shell", () => {
  const shell_answers = (extra = {}) => ({
    "dispatch:snapshot": { resolve: snapshot_document({ sessions: [] }) },
    monitoring: { resolve: { paused: false } },
    ...extra,
  });

  it("routes requests through the bridge and reacts to shell events", async () => {
    const { context, page, sent } = await open({ bridge: shell_answers({ compact: { reject: "compact window failed" } }) });
    await page.getByLabel("Reporting range").waitFor();
    assert.equal(sent().length, 0);
    await page.getByRole("button", { name: "Open compact monitor" }).click();
    await page.locator(".toast", { hasText: "compact window failed" }).waitFor();

    await page.evaluate(() =>
      window.__VANTLE_TEST__.emit("index-error", {
        category: "index_unavailable",
        message: "Background indexing could not continue.",
        next_steps: "Retry the scan in Sources.",
        diagnostics: "disk",
      }),
    );
    await page.locator(".error-banner", { hasText: "Background indexing could not continue." }).waitFor();
    assert.equal(await page.locator(".recovery-screen").count(), 0);

    await page.evaluate(() => window.__VANTLE_TEST__.emit("index-updated", { at: "2026-03-01T08:00:00+00:00", paused: true }));
    await page.locator(".monitor-status", { hasText: "Monitoring paused" }).waitFor();

    await page.evaluate(() => window.__VANTLE_TEST__.emit("navigate", "help"));
    await page.getByRole("dialog", { name: "Vantle Help" }).waitFor();
    assert.equal(await page.locator(".breadcrumbs strong").innerText(), "Live");
    await page.evaluate(() => window.__VANTLE_TEST__.emit("navigate", "diagnostics"));
    await page.locator(".breadcrumbs strong", { hasText: "Sources" }).waitFor();

    const calls = await page.evaluate(() => window.__VANTLE_TEST__.calls);
    assert.deepEqual(calls.find((call) => call.command === "dispatch").args, {
      request: { command: "snapshot", args: { filter: {} }, demo: false },
    });
    await context.close();
  });

  it("keeps the export dialog open with its note when the save panel is cancelled", async () => {
    const { context, page } = await open({
      bridge: shell_answers({
        "dispatch:export": { resolve: { content: "a,b\r\n", filename: "vantle.csv", mime: "text/csv" } },
        save_export: [{ resolve: { saved: false } }, { resolve: { saved: true, path: "/tmp/vantle.csv" } }],
      }),
    });
    await page.getByLabel("Reporting range").waitFor();
    await page.getByRole("button", { name: "Export", exact: true }).click();
    const dialog = page.getByRole("dialog", { name: "Export usage" });
    await dialog.getByRole("button", { name: "Export CSV" }).click();
    await dialog.getByText("Export cancelled. You can choose a destination when ready.").waitFor();
    await dialog.getByRole("button", { name: "Export CSV" }).click();
    await page.locator(".toast", { hasText: "Export ready" }).waitFor();
    assert.equal(await dialog.count(), 0);
    await context.close();
  });

  it("offers the restore on the recovery screen and leaves everything as it was when cancelled", async () => {
    const { context, page } = await open({
      bridge: shell_answers({
        "dispatch:snapshot": { reject: CORRUPT_INDEX },
        restore_index: { resolve: { restored: false } },
      }),
    });
    const screen = page.locator(".recovery-screen");
    await screen.getByRole("button", { name: "Select backup to restore…" }).click();
    await sleep(200);
    assert.equal(await screen.locator(".error-notice").count(), 1);
    const snapshots = await page.evaluate(
      () => window.__VANTLE_TEST__.calls.filter((call) => call.command === "dispatch").length,
    );
    assert.equal(snapshots, 1);
    await context.close();
  });
});
