// The Settings page: against the real engine for what it stores, and against the scriptable
// service and a stand-in shell for the catalog refresh and the desktop switches.
import assert from "node:assert/strict";
import { describe, it } from "node:test";
import {
  engine_request,
  fixture_home,
  new_page,
  preview_suite,
  record_requests,
  scripted_suite,
  sleep,
  stored_view_state,
  until,
} from "./harness.mjs";
import { install_fake_bridge, snapshot_document } from "./fixtures.mjs";

const suite = preview_suite(fixture_home, async ({ service }) => {
  // The fixture's one session is indexed before the first test.
  await until(async () => {
    const snapshot = await engine_request(service, "snapshot", {});
    return (snapshot.totals?.events ?? 0) > 0;
  }, "the fixture history");
});

const engine = (command, args) => engine_request(suite.service, command, args);
const saves = (requests, command = "settings_save") =>
  requests.filter((request) => request.body.command === command).map((request) => request.body.args);

async function open_settings(tab, options = {}) {
  const { context, page } = await new_page(suite.browser, {
    ...options,
    init: stored_view_state({ page: "Settings", "settings-tab": tab }),
  });
  const requests = record_requests(page);
  const errors = [];
  page.on("pageerror", (error) => errors.push(error.message));
  await page.goto(suite.service.url);
  await page.locator(".settings-tabs .active", { hasText: tab }).waitFor();
  return { context, page, requests, errors };
}

describe("Settings against the engine", () => {
  it("saves the time zone and the inactivity in one request", async () => {
    const { context, page, requests, errors } = await open_settings("General");
    const zone = page.getByLabel("Reporting timezone");
    await until(async () => (await zone.inputValue()) === "UTC", "the stored zone in its field");
    await zone.fill("Asia/Tokyo");
    await page.getByLabel("Inactivity threshold (minutes)").fill("15");
    // The field takes its stored value again whenever that changes: until a snapshot has brought
    // the new zone, the next text typed could still be replaced by it.
    const new_zone_seen = page.waitForResponse(async (response) => {
      const body = JSON.parse(response.request().postData() ?? "null");
      if (!response.url().endsWith("/api/dispatch") || body?.command !== "snapshot") return false;
      return (await response.json())?.settings?.timezone === "Asia/Tokyo";
    });
    await page.getByRole("button", { name: "Save activity preferences" }).click();
    await page.locator(".toast", { hasText: "Preference saved" }).waitFor();
    await new_zone_seen;
    assert.deepEqual(saves(requests), [{ settings: { timezone: "Asia/Tokyo", inactivity_minutes: 15 } }]);
    const { settings } = await engine("snapshot", {});
    assert.equal(settings.timezone, "Asia/Tokyo");
    assert.equal(settings.inactivity_minutes, 15);

    // The engine's refusal of an unknown zone reaches the shared error slot; nothing is stored.
    await zone.fill("Mars/Olympus");
    await page.getByRole("button", { name: "Save activity preferences" }).click();
    await page.getByRole("alert").locator("strong", { hasText: "Use an IANA timezone such as America/Chicago or UTC" }).waitFor();
    assert.equal((await engine("snapshot", {})).settings.timezone, "Asia/Tokyo");
    await engine("settings_save", { settings: { timezone: "UTC", inactivity_minutes: 10 } });
    assert.deepEqual(errors, []);
    await context.close();
  });

  it("keeps a text being typed through polls and follows a changed stored value", async () => {
    const { context, page, requests } = await open_settings("General");
    const zone = page.getByLabel("Reporting timezone");
    await until(async () => (await zone.inputValue()) === "UTC", "the stored zone in its field");
    await zone.fill("Europe/Pa");
    const polls = saves(requests, "snapshot").length;
    for (let waited = 0; saves(requests, "snapshot").length <= polls && waited < 8000; waited += 100) await sleep(100);
    assert.ok(saves(requests, "snapshot").length > polls, "a poll while typing");
    await sleep(200);
    assert.equal(await zone.inputValue(), "Europe/Pa");

    await engine("settings_save", { settings: { timezone: "Europe/London" } });
    for (let waited = 0; (await zone.inputValue()) !== "Europe/London" && waited < 8000; waited += 100) await sleep(100);
    assert.equal(await zone.inputValue(), "Europe/London");
    await engine("settings_save", { settings: { timezone: "UTC" } });
    await context.close();
  });

  it("disables the desktop switches outside the desktop window", async () => {
    const { context, page } = await open_settings("General");
    await page.getByText("These system integrations are available in the installed desktop app.").waitFor();
    for (const name of ["Launch at login", "Close to menu bar", "Budget notifications"]) {
      assert.equal(await page.getByRole("switch", { name }).isDisabled(), true, name);
    }
    await context.close();
  });

  it("switches the theme and the density on the root, and stores the tab", async () => {
    const { context, page, requests } = await open_settings("Appearance");
    const root = page.locator("html");
    await until(async () => (await root.getAttribute("data-theme")) === "dark", "the stored theme");
    await page.getByRole("button", { name: "Warm ivory" }).click();
    await until(async () => (await root.getAttribute("data-theme")) === "light", "the light theme");
    assert.match(await page.locator(".theme-option.light").getAttribute("class"), /selected/);
    await page.getByRole("button", { name: "Compact" }).click();
    await until(async () => (await root.getAttribute("data-density")) === "compact", "the compact density");
    assert.deepEqual(saves(requests), [{ settings: { theme: "light" } }, { settings: { density: "compact" } }]);

    await page.getByRole("button", { name: "Pricing" }).click();
    await page.locator(".settings-tabs .active", { hasText: "Pricing" }).waitFor();
    assert.equal(await page.evaluate(() => localStorage.getItem("vantle:settings-tab")), '"Pricing"');
    await engine("settings_save", { settings: { theme: "dark", density: "comfortable" } });
    await context.close();
  });

  it("saves a price override with its origin label, and re-prices history with it", async () => {
    const { context, page, requests } = await open_settings("Pricing");
    const row = page.locator(".pricing-table tr", { has: page.locator("strong", { hasText: /^claude-opus-4-6$/ }) });
    await row.waitFor();
    assert.match(await row.locator(".price-origin").innerText(), /^Bundled snapshot · /);

    await page.getByRole("button", { name: "Override claude-opus-4-6 pricing" }).click();
    const dialog = page.getByRole("dialog", { name: "Local pricing override" });
    assert.equal(await dialog.getByLabel("Exact model identifier").inputValue(), "claude-opus-4-6");
    assert.equal(await dialog.getByLabel("input · USD / 1M").inputValue(), "5");
    await dialog.getByLabel("input · USD / 1M").fill("1000");
    await dialog.getByLabel("output · USD / 1M").fill("0.0005");
    await dialog.getByRole("button", { name: "Save override" }).click();
    await page.locator(".toast", { hasText: "Pricing override saved for new observations" }).waitFor();
    await dialog.waitFor({ state: "detached" });
    await until(async () => /^Local override · override-/.test(await row.locator(".price-origin").innerText()), "the override label");
    assert.deepEqual(saves(requests, "pricing_save"), [
      { model: "claude-opus-4-6", input: 1000, output: 0.0005, cache_read: 0.5, cache_write: 6.25 },
    ]);

    // A new override: the identifier goes trimmed; a refusal keeps the dialog open with its error.
    await page.getByRole("button", { name: "Add model override" }).click();
    assert.equal(await dialog.getByLabel("Exact model identifier").inputValue(), "");
    assert.equal(await dialog.getByLabel("cache write · USD / 1M").inputValue(), "0");
    await dialog.getByLabel("Exact model identifier").fill("  my-local-model ");
    await dialog.getByLabel("input · USD / 1M").fill("2000000");
    await dialog.getByRole("button", { name: "Save override" }).click();
    await dialog
      .getByRole("alert")
      .locator("strong", { hasText: "input must be a finite nonnegative price per million tokens, at most 1,000,000 USD" })
      .waitFor();
    await dialog.getByLabel("input · USD / 1M").fill("2");
    await dialog.getByRole("button", { name: "Save override" }).click();
    await page.locator(".pricing-table strong", { hasText: /^my-local-model$/ }).waitFor();
    assert.equal(saves(requests, "pricing_save").at(-1).model, "my-local-model");

    const before = (await engine("snapshot", {})).totals.cost;
    await page.getByRole("button", { name: "Recalculate historical costs" }).click();
    const confirm = page.getByRole("dialog", { name: "Recalculate historical costs?" });
    await confirm.getByRole("button", { name: "Recalculate estimates" }).click();
    await page.locator(".toast", { hasText: "Historical estimates recalculated" }).waitFor();
    await confirm.waitFor({ state: "detached" });
    assert.deepEqual(saves(requests, "reprice"), [{}]);
    assert.ok((await engine("snapshot", {})).totals.cost > before, "history priced with the override");
    await context.close();
  });

  it("saves an empty subscription amount as null", async () => {
    const { context, page, requests } = await open_settings("Pricing");
    const amount = page.getByLabel("Monthly subscription amount (USD)");
    const note = page.locator(".subscription-note");
    await amount.fill("0");
    await page.getByRole("button", { name: "Save amount" }).click();
    await note.getByText(/^Subscription: \$0\.00 \/ month\. Current filtered API-equivalent value: /).waitFor();
    await amount.fill("");
    await page.getByRole("button", { name: "Save amount" }).click();
    await until(async () => (await note.count()) === 0, "the note to go");
    assert.deepEqual(saves(requests), [{ settings: { monthly_subscription: 0 } }, { settings: { monthly_subscription: null } }]);
    assert.equal((await engine("snapshot", {})).settings.monthly_subscription, null);
    await context.close();
  });
});

describe("Settings with a staged service and shell", () => {
  const staged = scripted_suite();

  const RUNNING = {
    category: "pricing_unavailable",
    message: "A pricing refresh is already running",
    next_steps: "Wait for the current refresh to finish.",
    diagnostics: "",
  };

  async function open(state, bridge) {
    const { context, page } = await new_page(staged.browser, { init: stored_view_state(state) });
    if (bridge) await context.addInitScript(install_fake_bridge, bridge);
    // What this page sent: a closing page of an earlier test may still reach the service.
    const requests = record_requests(page);
    await page.goto(staged.service.url);
    await page.locator(".settings-tabs").waitFor();
    return { context, page, requests };
  }

  it("holds the refresh button while its request runs and shows the refusal of a second refresh", async () => {
    let refreshes = 0;
    staged.service.answer = (request) => {
      if (request.command !== "pricing_refresh") return { body: snapshot_document() };
      refreshes += 1;
      return refreshes === 1 ? { body: { ok: true, updated_models: 2 }, delay: 800 } : { status: 500, body: { error: RUNNING } };
    };
    const { context, page } = await open({ page: "Settings", "settings-tab": "Pricing" });
    await page.getByRole("button", { name: "Refresh prices now" }).click();
    const busy = page.getByRole("button", { name: "Refreshing prices…" });
    await busy.waitFor();
    assert.equal(await busy.isDisabled(), true);
    await page.locator(".toast", { hasText: "API prices refreshed" }).waitFor();
    await page.getByRole("button", { name: "Refresh prices now" }).click();
    await page.getByRole("alert").getByText("A pricing refresh is already running").waitFor();
    assert.equal(await page.getByRole("button", { name: "Refresh prices now" }).isDisabled(), false);
    await context.close();
  });

  it("disables the catalog refresh in the demo workspace", async () => {
    staged.service.answer = () => ({
      body: { ...snapshot_document({ demo: true }), pricing_refresh: { last_success: null, updated_models: 0, error: "offline" } },
    });
    const { context, page } = await open({ page: "Settings", "settings-tab": "Pricing", demo: true });
    await page.getByText("Using saved prices. No successful refresh yet. Live price refresh is unavailable in demo mode.").waitFor();
    await page.getByText("Refresh failed. Saved prices remain available. offline").waitFor();
    assert.equal(await page.getByRole("button", { name: "Refresh prices now" }).isDisabled(), true);
    assert.equal(await page.getByRole("switch", { name: "Refresh API prices daily" }).isDisabled(), true);
    await context.close();
  });

  it("sends each desktop switch alone to the shell in the desktop window", async () => {
    const { context, page, requests } = await open(
      { page: "Settings", "settings-tab": "General" },
      {
        "dispatch:snapshot": { resolve: snapshot_document() },
        monitoring: { resolve: { paused: false } },
        desktop_settings: { resolve: { ok: true } },
      },
    );
    assert.equal(await page.getByText("These system integrations are available in the installed desktop app.").count(), 0);
    for (const name of ["Launch at login", "Close to menu bar", "Budget notifications"]) {
      await page.getByRole("switch", { name }).click();
    }
    const calls = () => page.evaluate(() => window.__VANTLE_TEST__.calls.filter((call) => call.command === "desktop_settings"));
    await until(async () => (await calls()).length === 3, "three desktop saves");
    assert.deepEqual(
      (await calls()).map((call) => call.args),
      [{ settings: { launch_at_login: true } }, { settings: { close_to_tray: true } }, { settings: { notifications: true } }],
    );
    assert.equal(requests.length, 0);
    await context.close();
  });
});
