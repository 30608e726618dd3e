// The Live and Sessions pages and the session inspector against the real engine, on a generated
// history of 1234 sessions (see history.mjs).
import assert from "node:assert/strict";
import { mkdirSync, mkdtempSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { describe, it } from "node:test";
import {
  engine_request,
  frontend_root,
  new_page,
  preview_suite,
  record_requests,
  sleep,
  until,
} from "./harness.mjs";
import { LONG_EVENTS, write_history } from "./history.mjs";

const shots = path.join(frontend_root, "test-results");
const LONG = "claude:long-0001";
// A home folder holding the generated history.
function history_home() {
  const home = mkdtempSync(path.join(tmpdir(), "vantle-sessions-"));
  mkdirSync(path.join(home, ".codex"), { recursive: true });
  mkdirSync(path.join(home, "data"), { recursive: true });
  write_history(home);
  return home;
}

const suite = preview_suite(history_home, async ({ service }) => {
  // The first indexing pass reads the whole history.
  for (let tries = 0; tries < 100; tries += 1) {
    const snapshot = await engine_request(service, "snapshot", { filter: {} });
    if (snapshot.total_sessions === 1234) return;
    await sleep(100);
  }
  throw new Error("the generated history was not indexed");
});
const dispatch = (command, args) => engine_request(suite.service, command, args);

// Seeds the stored view state once per browser context, so a reload keeps what the page changed.
const stored = (entries) => `(${(values) => {
  if (location.origin === "null" || localStorage.getItem("test:seeded")) return;
  localStorage.setItem("test:seeded", "1");
  for (const [key, value] of Object.entries(values)) localStorage.setItem(`vantle:${key}`, JSON.stringify(value));
}})(${JSON.stringify(entries)})`;

async function open(entries = {}, options = {}) {
  const { context, page } = await new_page(suite.browser, { ...options, init: stored(entries) });
  const requests = record_requests(page);
  const errors = [];
  page.on("pageerror", (error) => errors.push(error.message));
  await page.goto(suite.service.url);
  return { context, page, requests, errors };
}

const toolbar_count = (page, count) =>
  page.locator(".list-toolbar .toolbar-count", { hasText: new RegExp(`^${count}$`) }).waitFor();

const sent = (requests, command, from = 0) => requests.slice(from).filter((request) => request.body.command === command);
const pressed = (page) => page.locator(".session-row-main[aria-pressed=true]");
const focused_row = (page) => page.evaluate(() => document.activeElement?.getAttribute("data-row"));

describe("the session list", () => {
  it("pages through 1234 sessions 500 at a time", async () => {
    const { context, page, requests, errors } = await open({ page: "Sessions" });
    const status = page.locator(".list-paging [role=status]");
    await status.getByText("Sessions 1–500 of 1234").waitFor();
    assert.equal(await page.locator(".heading-count").innerText(), "1234");
    const next = page.getByRole("button", { name: "Next session page" });
    assert.equal(await next.innerText(), "Next 500");
    assert.equal(await page.getByRole("button", { name: "Previous session page" }).isDisabled(), true);
    const first = () => page.locator(".session-name").first().innerText();
    await next.click();
    await status.getByText("Sessions 501–1000 of 1234").waitFor();
    await until(async () => (await first()) === "billing-service · s-0733", "the first row of the second page");
    await next.click();
    await status.getByText("Sessions 1001–1234 of 1234").waitFor();
    assert.equal(await next.isDisabled(), true);
    assert.equal(await page.evaluate(() => document.activeElement?.getAttribute("aria-label")), "Previous session page");
    // Newest first: the long session, its subagent, then s-1231 down to s-0000.
    await until(async () => (await first()) === "frontend · s-0233", "the first row of the last page");
    // Periodic reloads repeat the current page; the pages themselves come in order.
    const offsets = sent(requests, "snapshot").map((request) => request.body.args.filter.offset ?? 0);
    assert.deepEqual([...new Set(offsets)], [0, 500, 1000]);
    assert.deepEqual(errors, []);
    await context.close();
  });

  it("moves with the keyboard and keeps the focus across refreshes", async () => {
    const { context, page, requests } = await open({ page: "Live" });
    await page.locator(".session-row").first().waitFor();
    await page.locator(".session-row-main").first().click();
    const cases = [
      ["ArrowDown", "1"],
      ["PageDown", "9"],
      ["PageUp", "1"],
      ["End", "499"],
      ["ArrowDown", "499"],
      ["Home", "0"],
    ];
    for (const [key, row] of cases) {
      await page.keyboard.press(key);
      await page.waitForFunction((wanted) => document.activeElement?.getAttribute("data-row") === wanted, row);
      assert.equal(await pressed(page).getAttribute("data-row"), row, key);
    }
    await page.keyboard.press("PageDown");
    await page.waitForFunction(() => document.activeElement?.getAttribute("data-row") === "8");
    // Only the focused row is in the tab order, and a poll leaves the focus where it was.
    assert.equal(await page.locator('.session-row-main[tabindex="0"]').count(), 1);
    const before_poll = sent(requests, "snapshot").length;
    await until(() => sent(requests, "snapshot").length > before_poll, "a poll");
    await sleep(200);
    assert.equal(await focused_row(page), "8");
    await context.close();
  });

  it("pins a session that stays pinned after a reload", async () => {
    const { context, page, requests } = await open({ page: "Live" });
    const row = page.locator(".session-row", { hasText: "billing-service · s-1231" });
    await row.hover();
    await row.getByRole("button", { name: "Pin session" }).click();
    await row.getByRole("button", { name: "Unpin session" }).waitFor();
    assert.deepEqual(sent(requests, "annotate")[0].body.args, { id: "claude:s-1231", pinned: true });
    await page.reload();
    await row.getByRole("button", { name: "Unpin session" }).waitFor();
    await page.getByRole("button", { name: /^Filters/ }).click();
    await page.getByLabel("Pinned only").check();
    await toolbar_count(page, 1);
    await page.getByRole("button", { name: "Unpin session" }).click();
    await page.getByRole("button", { name: "Pin session" }).waitFor();
    await context.close();
  });
});

describe("filters, pills and saved views", () => {
  it("sends one snapshot while typing a search", async () => {
    const { context, page, requests } = await open({ page: "Live" });
    await page.locator(".session-row").first().waitFor();
    const before = requests.length;
    await page.getByLabel("Search sessions").pressSequentially("s-0042", { delay: 30 });
    await toolbar_count(page, 1);
    // Typing is coalesced: one request for the whole word, or a few more when a loaded machine
    // stretches the pauses between keys past the wait, never one a key.
    const snapshots = sent(requests, "snapshot", before);
    assert.ok(snapshots.length >= 1 && snapshots.length < "s-0042".length, `${snapshots.length} snapshots`);
    assert.deepEqual(snapshots.at(-1).body.args.filter, { search: "s-0042", offset: 0 });
    assert.equal(await page.locator(".session-name").innerText(), "alpha · s-0042");
    await page.getByLabel("Search sessions").fill("no such session anywhere");
    await page.getByText("No matching sessions").waitFor();
    await page.locator(".empty-state").getByRole("button", { name: "Clear filters" }).click();
    await toolbar_count(page, 1234);
    assert.equal(await page.getByLabel("Search sessions").inputValue(), "");
    await context.close();
  });

  it("sets every kind of filter, shows its pill and drops bounds that do not read", async () => {
    const { context, page, requests } = await open({ page: "Sessions" });
    await page.locator(".session-row").first().waitFor();
    await page.getByRole("button", { name: /^Filters/ }).click();
    await page.getByLabel("Filter by provider").selectOption("claude");
    await page.getByLabel("Filter by project").selectOption("/home/dev/billing-service");
    await page.getByLabel("Min. tokens").fill("3500");
    await page.getByLabel("Max. cost ($)").fill("0.015");
    await page.getByLabel("Pinned only").check();
    await page.getByLabel("Pinned only").uncheck();
    await page.getByLabel("From").fill("2026-03-01");
    const pills = page.getByLabel("Active filters and saved views").locator(".filter-chip");
    await pills.nth(4).waitFor();
    assert.deepEqual(await pills.allInnerTexts(), [
      "provider: claude",
      "project: /home/dev/billing-service",
      "min tokens: 3500",
      "max cost: 0.015",
      "from: 2026-03-01",
    ]);
    assert.equal(await page.locator(".heading-actions .button-count").innerText(), "5");
    // The engine's own count for these bounds: sessions i = 1, 7, ... with 3 × (1000 + i) + 20
    // tokens from 3500 on and a cost up to 1.5 cents.
    await toolbar_count(page, 179);
    const last = sent(requests, "snapshot").at(-1).body.args.filter;
    assert.deepEqual(last, {
      provider: "claude",
      project: "/home/dev/billing-service",
      min_tokens: 3500,
      max_cost: 0.015,
      from: "2026-03-01",
      offset: 0,
    });

    await page.getByLabel("Min. tokens").fill("1.5");
    await page.getByLabel("Max. cost ($)").fill("");
    await pills.nth(3).waitFor({ state: "detached" });
    await until(() => {
      const filter = sent(requests, "snapshot").at(-1).body.args.filter;
      return !("min_tokens" in filter) && !("max_cost" in filter);
    }, "a snapshot without the bounds");

    await pills.first().click();
    await page.getByText("Clear filters").first().click();
    await toolbar_count(page, 1234);
    assert.equal(await pills.count(), 0);
    await context.close();
  });

  it("restores a saved view after a reload", async () => {
    const { context, page } = await open({ page: "Sessions", filter: { state: "idle", sort: "tokens", provider: "claude" } });
    await page.locator(".session-row").first().waitFor();
    await page.getByRole("button", { name: "Save view" }).click();
    await page.getByLabel("View name").fill("Biggest Claude");
    await page.getByRole("button", { name: "Save view" }).last().click();
    await page.getByText("View saved").waitFor();
    await page.getByText("Clear filters").click();
    await page.reload();
    const view = page.locator(".saved-view");
    await view.getByText("Biggest Claude").click();
    await page.locator(".filter-chip", { hasText: "provider: claude" }).waitFor();
    assert.equal(await page.getByLabel("Sort sessions").inputValue(), "tokens");
    await until(async () => (await page.locator(".session-name").first().innerText()) === "engine · long-000", "the biggest session first");
    await view.getByRole("button", { name: "Delete saved view Biggest Claude" }).click();
    await view.waitFor({ state: "detached" });
    await context.close();
  });
});

describe("the session inspector", () => {
  it("resizes between 330 and 640 pixels by dragging and with the arrows", async () => {
    const { context, page } = await open({ page: "Live", selected: LONG });
    const inspector = page.getByRole("complementary", { name: "Session inspector" });
    await inspector.locator(".inspector-stats").waitFor();
    const handle = page.getByRole("separator", { name: "Resize session inspector" });
    const width = async () => Math.round((await inspector.boundingBox()).width);
    assert.equal(await width(), 380);
    const box = await handle.boundingBox();
    await page.mouse.move(box.x + 4, box.y + 40);
    await page.mouse.down();
    await page.mouse.move(box.x - 496, box.y + 40, { steps: 5 });
    await page.mouse.up();
    assert.equal(await width(), 640);
    await handle.press("ArrowRight");
    await handle.press("ArrowRight");
    assert.equal(await width(), 600);
    assert.equal(await page.evaluate(() => localStorage.getItem("vantle:inspector-width")), "600");
    await context.close();
  });

  it("shows the long session's totals as the engine answers them, tab by tab", async () => {
    const engine = await dispatch("session", { id: LONG, filter: {}, event_search: "", event_offset: 0 });
    const { context, page, requests, errors } = await open({ page: "Live", selected: LONG });
    const inspector = page.getByRole("complementary", { name: "Session inspector" });
    await inspector.getByText("450 usage events").waitFor();
    // The window starts with one detail load; the next is the periodic reload 3 s later.
    const loads = sent(requests, "session");
    if (loads.length > 1) assert.ok(loads[1].at - loads[0].at > 2000, `${loads[1].at - loads[0].at} ms apart`);
    assert.equal(engine.session.usage.events, LONG_EVENTS);
    const stats = await inspector.locator(".inspector-stats strong").allInnerTexts();
    assert.deepEqual(stats, ["149.8K", `$${engine.session.usage.cost.toFixed(2)}`]);
    assert.equal(engine.session.usage.total, 149845);
    const rows = await inspector.locator(".usage-row b").allInnerTexts();
    const { input, cache_read, cache_write, output } = engine.session.usage;
    assert.deepEqual(rows, [input, cache_read, cache_write, output].map((value) => value.toLocaleString("en-US")));
    await page.screenshot({ path: path.join(shots, "inspector-overview-dark.png") });

    await inspector.getByRole("tab", { name: "Models" }).click();
    assert.equal(await inspector.locator(".model-card").count(), engine.models.length);
    await inspector.getByRole("tab", { name: "Timeline" }).click();
    await inspector.getByText(`${engine.markers.length}`, { exact: true }).waitFor();
    await inspector.getByText("Model: claude-sonnet-4-6").waitFor();
    await inspector.getByRole("tab", { name: "Context" }).click();
    await inspector.getByText("LAST OBSERVED CONTEXT").waitFor();
    await inspector.getByRole("tab", { name: "Relations" }).click();
    const related = inspector.locator("button.relationship");
    assert.equal(await related.count(), engine.relationships.length);
    assert.match(await related.first().innerText(), /Related \/ subagent · 165 tokens/);
    await related.first().click();
    await inspector.getByText("Parent session · 149.8K tokens").waitFor();

    // The preview cannot reveal files; the reason comes as a toast. Export opens for this session.
    await inspector.getByRole("button", { name: "Reveal source file" }).click();
    await page.locator(".toast", { hasText: "Reveal in Finder is available in the desktop app." }).waitFor();
    await inspector.getByRole("button", { name: "Copy session ID" }).click();
    await page.locator(".toast", { hasText: /^(Session ID copied|Clipboard unavailable)$/ }).waitFor();
    await inspector.getByRole("button", { name: "Export this session" }).click();
    await page.getByRole("dialog", { name: "Export usage" }).waitFor();
    await page.keyboard.press("Escape");
    assert.equal(await page.evaluate(() => localStorage.getItem("vantle:inspector-tab")), '"Relations"');
    assert.deepEqual(errors, []);
    await context.close();
  });

  it("sends a brushed interval and a device-time interval as UTC instants", async () => {
    await dispatch("settings_save", { settings: { timezone: "Africa/Johannesburg" } });
    try {
      const { context, page, requests } = await open({ page: "Live", selected: LONG, "inspector-tab": "Timeline" });
      const inspector = page.getByRole("complementary", { name: "Session inspector" });
      await inspector.getByLabel("First interval").waitFor();
      await inspector.getByLabel("First interval").selectOption("2026-03-02 13:05 +02:00");
      await inspector.getByLabel("Last interval").selectOption("2026-03-02 13:07 +02:00");
      const before = requests.length;
      await inspector.getByRole("button", { name: "Inspect interval" }).click();
      await inspector.locator(".interval-banner").waitFor();
      // The first detail request with an interval (a periodic reload without one may come first).
      const with_interval = (after) =>
        sent(requests, "session", after).find((request) => request.body.args.filter?.from).body.args.filter;
      const brushed = with_interval(before);
      assert.equal(Date.parse(brushed.from), Date.parse("2026-03-02T11:05:00Z"));
      assert.equal(Date.parse(brushed.to), Date.parse("2026-03-02T11:08:00Z"));
      await inspector.locator(".interval-summary", { hasText: "6 events" }).waitFor();

      // The browser runs in America/Chicago (UTC−6 in March).
      await inspector.getByLabel("From (device local time)").fill("2026-03-02T05:05");
      await inspector.getByLabel("Through (device local time)").fill("2026-03-02T05:07");
      const second = requests.length;
      await inspector.getByRole("button", { name: "Apply interval" }).click();
      await inspector.locator(".interval-summary", { hasText: "4 events" }).waitFor();
      const typed = with_interval(second);
      assert.equal(Date.parse(typed.from), Date.parse("2026-03-02T11:05:00Z"));
      assert.equal(Date.parse(typed.to), Date.parse("2026-03-02T11:07:00Z"));

      await inspector.locator(".interval-banner").getByRole("button", { name: /Reset/ }).click();
      await inspector.locator(".interval-banner").waitFor({ state: "detached" });
      assert.equal(await inspector.getByLabel("From (device local time)").inputValue(), "");
      await inspector.locator(".interval-summary", { hasText: "450 events" }).waitFor();
      await context.close();
    } finally {
      await dispatch("settings_save", { settings: { timezone: "UTC" } });
    }
  });

  it("searches and pages the events", async () => {
    const { context, page, requests } = await open({ page: "Live", selected: LONG, "inspector-tab": "Events" });
    const inspector = page.getByRole("complementary", { name: "Session inspector" });
    const line = inspector.locator(".event-pagination > span");
    await line.getByText("1–200 of 450 matching events").waitFor();
    await inspector.getByRole("button", { name: "Next events" }).click();
    await line.getByText("201–400 of 450 matching events").waitFor();
    await inspector.getByRole("button", { name: "Next events" }).click();
    await line.getByText("401–450 of 450 matching events").waitFor();
    assert.equal(await inspector.getByRole("button", { name: "Next events" }).isDisabled(), true);
    // Paused, the window sends no periodic reloads, so every request here comes from the typing.
    await page.getByRole("button", { name: "Pause monitoring" }).click();
    await page.locator(".monitor-status.paused").waitFor();
    const before = requests.length;
    await inspector.getByLabel("Search usage events").pressSequentially("sonnet", { delay: 30 });
    await line.getByText("1–150 of 150 matching events").waitFor();
    const searches = sent(requests, "session", before);
    await page.getByRole("button", { name: "Resume monitoring" }).click();
    assert.ok(searches.length >= 1 && searches.length < "sonnet".length, `${searches.length} searches`);
    assert.equal(searches.at(-1).body.args.event_search, "sonnet");
    assert.equal(searches.at(-1).body.args.event_offset, 0);
    await inspector.locator(".event-table tbody tr").first().click();
    await inspector.getByText("Event provenance").waitFor();
    await inspector.getByText("Provider reported").waitFor();
    await context.close();
  });
});

describe("screenshots", () => {
  for (const theme of ["dark", "light"]) {
    it(`draws both pages and the inspector in the ${theme} theme`, async () => {
      await dispatch("settings_save", { settings: { theme } });
      const { context, page } = await open({ page: "Sessions", selected: LONG }, { colorScheme: theme });
      await page.locator(`html[data-theme="${theme}"]`).waitFor({ state: "attached" });
      await page.locator(".inspector-stats").waitFor();
      await page.getByRole("button", { name: /^Filters/ }).click();
      await sleep(200);
      await page.screenshot({ path: path.join(shots, `sessions-${theme}.png`) });
      await page.getByRole("button", { name: /^Filters/ }).click();
      await page.getByRole("button", { name: "Close session inspector" }).click();
      await page.waitForFunction(() => document.activeElement?.getAttribute("data-row") === "0");
      await page.keyboard.press("Control+1");
      await page.locator(".heading-kicker", { hasText: "RIGHT NOW" }).waitFor({ state: "attached" });
      await sleep(200);
      await page.screenshot({ path: path.join(shots, `live-${theme}.png`) });
      await page.locator(".session-row-main").first().click();
      await page.getByRole("tab", { name: "Timeline" }).click();
      await sleep(300);
      await page.screenshot({ path: path.join(shots, `inspector-timeline-${theme}.png`) });
      await context.close();
      await dispatch("settings_save", { settings: { theme: "dark" } });
    });
  }
});
