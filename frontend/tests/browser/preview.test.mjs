// The front-end against the real engine through the C++ preview service.
import assert from "node:assert/strict";
import path from "node:path";
import { describe, it } from "node:test";
import {
  fixture_home,
  frontend_root,
  new_page,
  preview_suite,
  record_requests,
  sleep,
  stored_items,
} from "./harness.mjs";

const shots = path.join(frontend_root, "test-results");
const suite = preview_suite(fixture_home);

// Records when the app first renders and when each dispatch leaves the page.
function timing_probe() {
  window.__timing = { mounted: null, dispatches: [] };
  new MutationObserver((_, observer) => {
    if (document.getElementById("root")?.firstChild) {
      window.__timing.mounted = performance.now();
      observer.disconnect();
    }
  }).observe(document, { childList: true, subtree: true });
  const original = window.fetch;
  window.fetch = (input, init) => {
    if (String(input).endsWith("/api/dispatch")) window.__timing.dispatches.push(performance.now());
    return original(input, init);
  };
}

async function open(options = {}) {
  const { context, page } = await new_page(suite.browser, options);
  const requests = record_requests(page);
  const errors = [];
  page.on("pageerror", (error) => errors.push(error.message));
  await page.goto(suite.service.url + (options.query ?? ""));
  return { context, page, requests, errors };
}

describe("the frame on a fixture index", () => {
  it("loads the first snapshot once, no sooner than 180 ms after start, and shows the frame", async () => {
    const { context, page, requests, errors } = await open({ init: timing_probe });
    await page.getByLabel("Reporting range").waitFor();
    const timing = await page.evaluate(() => window.__timing);
    assert.ok(timing.dispatches[0] - timing.mounted >= 179, JSON.stringify(timing));
    assert.deepEqual(requests[0].body, { command: "snapshot", args: { filter: {} }, demo: false });
    assert.equal(requests.length, 1);

    const nav = page.getByRole("navigation", { name: "Main navigation" });
    assert.deepEqual(await nav.getByRole("button").allInnerTexts(), [
      "Live",
      "Sessions",
      "Analytics",
      "Projects",
      "Compare",
      "Budgets & Limits",
    ]);
    assert.match(await page.getByLabel("Reporting range").innerText(), /^UTC · Mar 1, 2026, 08:00:07 AM UTC → .* \(observed history\)$/);
    assert.equal(await page.locator(".monitor-status").innerText(), "Monitoring locally");
    assert.equal(await page.getByRole("button", { name: "Open compact monitor" }).count(), 0);
    await page.screenshot({ path: path.join(shots, "frame-dark.png") });
    assert.deepEqual(errors, []);
    await context.close();
  });

  it("switches pages with shortcuts, leaves them alone under a dialog, and runs the palette", async () => {
    const { context, page } = await open();
    const crumb = page.locator(".breadcrumbs strong");
    await page.getByLabel("Reporting range").waitFor();
    await page.keyboard.press("Control+3");
    assert.equal(await crumb.innerText(), "Analytics");
    await page.keyboard.press("Meta+2");
    assert.equal(await crumb.innerText(), "Sessions");
    await page.keyboard.press("Control+,");
    assert.equal(await crumb.innerText(), "Settings");

    await page.keyboard.press("Control+k");
    const palette = page.getByRole("dialog", { name: "Quick actions" });
    await palette.waitFor();
    assert.equal(await page.evaluate(() => document.activeElement?.getAttribute("placeholder")), "Search pages, sessions, and actions…");
    await page.keyboard.press("Control+1");
    await page.keyboard.press("Control+,");
    assert.equal(await crumb.innerText(), "Settings");
    await page.keyboard.type("set");
    assert.deepEqual(await palette.locator(".command-results button").allInnerTexts(), ["Go to Settings\n⌘ 8"]);
    await page.keyboard.press("Escape");
    await palette.waitFor({ state: "detached" });
    await page.keyboard.press("Control+K");
    assert.equal(await page.locator(".command-search input").inputValue(), "set");
    await page.locator(".command-search input").fill("budg");
    await palette.getByRole("button", { name: /Go to Budgets & Limits/ }).click();
    assert.equal(await crumb.innerText(), "Budgets & Limits");
    assert.equal(await palette.count(), 0);
    assert.equal(await page.evaluate(() => localStorage.getItem("vantle:page")), '"Budgets & Limits"');

    await page.getByRole("button", { name: "Help" }).click();
    const help = page.getByRole("dialog", { name: "Vantle Help" });
    await help.getByText("Read-only local usage accounting and keyboard navigation.").waitFor();
    await help.getByRole("button", { name: "Open source diagnostics" }).click();
    assert.equal(await crumb.innerText(), "Sources");
    await context.close();
  });

  it("exports the current view as a download and shows the toast", async () => {
    const { context, page, requests } = await open();
    await page.getByLabel("Reporting range").waitFor();
    await page.keyboard.press("Control+e");
    const dialog = page.getByRole("dialog", { name: "Export usage" });
    await dialog.getByText("Export your current filtered view with accounting metadata.").waitFor();
    assert.equal(await dialog.getByRole("button", { name: "Export CSV" }).count(), 1);
    await dialog.getByLabel("File format").selectOption("json");
    await dialog.getByRole("switch", { name: "Redact file paths" }).click();
    const [download] = await Promise.all([
      page.waitForEvent("download"),
      dialog.getByRole("button", { name: "Export JSON" }).click(),
    ]);
    assert.match(download.suggestedFilename(), /\.json$/);
    await page.locator(".toast", { hasText: "Export ready" }).waitFor();
    assert.equal(await dialog.count(), 0);
    const sent = requests.find((request) => request.body.command === "export").body;
    assert.deepEqual(sent, {
      command: "export",
      args: { format: "json", filter: {}, redact_paths: true, redact_labels: false },
      demo: false,
    });
    await context.close();
  });

  it("pauses and resumes monitoring through the service", async () => {
    const { context, page } = await open();
    await page.getByLabel("Reporting range").waitFor();
    await page.getByRole("button", { name: "Pause monitoring" }).click();
    await page.locator(".monitor-status.paused", { hasText: "Monitoring paused" }).waitFor();
    await page.getByRole("button", { name: "Resume monitoring" }).click();
    await page.locator(".monitor-status", { hasText: "Monitoring locally" }).waitFor();
    await context.close();
  });

  it("sends one snapshot for quick filter changes", async () => {
    const filter = JSON.stringify({ provider: "claude", model: "claude-opus-4-6", project: "/home/dev/shop" });
    const { context, page, requests } = await open({
      init: stored_items({ "vantle:filter": filter, "vantle:page": '"Analytics"' }),
    });
    await page.getByLabel("Reporting range").waitFor();
    const pills = page.getByLabel("Active workspace filters");
    assert.deepEqual(await pills.locator(".filter-chip").allInnerTexts(), [
      "provider: claude",
      "model: claude-opus-4-6",
      "project: shop",
    ]);
    const before = requests.length;
    const snapshots = () =>
      requests.slice(before).filter((request) => request.body.command === "snapshot");
    // Both clicks from inside the page, one task apart, so that a loaded machine cannot stretch
    // the gap between them past the debounce.
    await pills.evaluate(async (list) => {
      list.querySelector(".filter-chip").click();
      await new Promise((resolve) => setTimeout(resolve, 0));
      list.querySelector(".filter-chip").click();
    });
    for (let waited = 0; snapshots().length === 0 && waited < 5000; waited += 50) await sleep(50);
    await sleep(400);
    const sent = snapshots();
    assert.equal(sent.length, 1);
    assert.deepEqual(sent[0].body.args.filter, { project: "/home/dev/shop", offset: 0 });
    await context.close();
  });
});

describe("the demo workspace", () => {
  it("shows the banner and returns to the local workspace", async () => {
    const { context, page, requests } = await open();
    await page.getByLabel("Reporting range").waitFor();
    await page.keyboard.press("Control+k");
    await page.getByRole("button", { name: "Explore demo workspace" }).click();
    const banner = page.locator(".demo-banner");
    await banner.getByText("Explore sample sessions. Your local index is separate.").waitFor();
    await page.locator(".breadcrumbs .badge", { hasText: "Demo" }).waitFor();
    await page.locator(".workspace-switch", { hasText: "Demo workspace" }).waitFor();
    await page.getByLabel("Reporting range").waitFor();
    assert.ok(requests.some((request) => request.body.command === "snapshot" && request.body.demo === true));
    assert.ok(Number(await page.locator(".nav-item .nav-count").first().innerText()) > 0);
    await page.screenshot({ path: path.join(shots, "frame-demo-dark.png") });
    await page.evaluate(() => document.documentElement.setAttribute("data-theme", "light"));
    await sleep(300);
    await page.screenshot({ path: path.join(shots, "frame-demo-light.png") });
    await banner.getByRole("button", { name: /Return to my data/ }).click();
    await banner.waitFor({ state: "detached" });
    await context.close();
  });

  it("shows the compact monitor with today's totals, active rows and limits", async () => {
    const { context, page } = await open({
      width: 360,
      height: 520,
      query: "?compact=1",
      init: stored_items({ "vantle:demo": "true" }),
    });
    const monitor = page.locator(".compact-monitor");
    await monitor.waitFor();
    await monitor.getByText("DEMO DATA").waitFor();
    assert.deepEqual(
      await monitor.locator(".compact-totals small").allInnerTexts(),
      ["TOKENS TODAY", "API ESTIMATE", "TOKENS / MIN"],
    );
    const rows = await monitor.locator(".compact-session").count();
    assert.ok(rows > 0 && rows <= 6, `rows: ${rows}`);
    assert.match(await monitor.locator(".compact-limit").first().innerText(), /^codex · .+: (Unavailable|[\d.]+% reported used)$/);
    assert.match(await monitor.locator("footer").innerText(), /^Local monitoring · /);
    await page.screenshot({ path: path.join(shots, "compact-demo.png") });
    await context.close();
  });
});
