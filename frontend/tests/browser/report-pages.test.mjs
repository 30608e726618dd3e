// The Analytics, Projects, Compare and Budgets pages against the real engine, on a fixture whose
// figures are known and on the demo index.
import assert from "node:assert/strict";
import path from "node:path";
import { describe, it } from "node:test";
import {
  engine_request,
  frontend_root,
  new_page,
  preview_suite,
  record_requests,
  sleep,
  stored_view_state,
  until,
} from "./harness.mjs";
import { day_before_today, report_home } from "./report-fixture.mjs";

const shots = path.join(frontend_root, "test-results");
const suite = preview_suite(report_home);

async function open(entries, options = {}) {
  const { context, page } = await new_page(suite.browser, { ...options, init: stored_view_state(entries) });
  const requests = record_requests(page);
  const errors = [];
  page.on("pageerror", (error) => errors.push(error.message));
  await page.goto(suite.service.url);
  await page.getByLabel("Reporting range").waitFor();
  return { context, page, requests, errors };
}

const engine = (command, args, demo = false) => engine_request(suite.service, command, args, demo);

const sent = (requests, command) => requests.filter((request) => request.body.command === command).map((request) => request.body);

const yesterday = day_before_today(1);
const two_days_ago = day_before_today(2);

describe("the Analytics page on the fixture", () => {
  it("shows the period's totals against the prior period and drills into a day", async () => {
    const { context, page, requests, errors } = await open({ page: "Analytics", filter: { from: yesterday, to: yesterday } });
    const metrics = page.locator(".analytics-metrics .metric");
    await metrics.first().locator(".metric-value", { hasText: "1.5K" }).waitFor();
    assert.deepEqual(await metrics.locator(".metric-value").allInnerTexts(), ["1.5K", "$0.01", "1", "41.7%"]);
    assert.deepEqual(await metrics.locator("p").allInnerTexts(), [
      "+50.0% · Previous equal elapsed duration",
      "Known prices for observed events",
      "1.5K tokens per session on average",
      "Cache reads ÷ all input tokens",
    ]);
    assert.equal(await page.locator(".analytics-filterbar .segmented .active").innerText(), "Custom");
    assert.equal(await page.getByLabel("Analytics start date").inputValue(), yesterday);
    assert.deepEqual(await page.locator(".rankings .breakdown-name").allInnerTexts(), ["sonnet 4 6", "claude"]);

    await page.getByRole("button", { name: "All time" }).click();
    await metrics.first().locator(".metric-value", { hasText: "2.6K" }).waitFor();
    assert.equal(await metrics.first().locator("p").innerText(), "No comparable prior period");
    assert.equal(await page.getByLabel("Analytics start date").count(), 0);
    assert.deepEqual(await page.locator(".project-ranking .ranking-index").allInnerTexts(), ["01", "02", "03"]);
    assert.deepEqual(await page.locator(".project-ranking strong").allInnerTexts(), ["alpha", "beta", "gamma"]);

    await page.getByRole("button", { name: "Est. cost" }).click();
    assert.equal(await page.locator(".trend-panel .chart-legend").innerText(), "Estimated cost (USD)\nClick a day to explore sessions");

    const before = requests.length;
    await page.getByLabel("Usage date").selectOption(two_days_ago);
    await page.getByRole("button", { name: "Inspect day" }).click();
    await page.locator(".breadcrumbs strong", { hasText: "Sessions" }).waitFor();
    // The first snapshot of a day (a periodic reload of the old filter may come before it).
    const drilled = () => sent(requests.slice(before), "snapshot").find((request) => request.args.filter.from);
    await until(() => drilled() !== undefined, "the drill-down's snapshot");
    assert.deepEqual(drilled().args.filter, { from: two_days_ago, to: two_days_ago, offset: 0 });
    assert.deepEqual(errors, []);
    await context.close();
  });
});

describe("the Projects page on the fixture", () => {
  it("puts a favourite first and saves an edit with its toast", async () => {
    const { context, page, requests } = await open({ page: "Projects", filter: {} });
    const titles = page.locator(".project-card .project-title");
    await titles.first().waitFor();
    assert.deepEqual(await titles.allInnerTexts(), ["alpha", "beta", "gamma"]);

    const gamma = page.locator(".project-card", { hasText: "/home/dev/gamma" });
    await gamma.getByRole("button", { name: "Favorite project" }).click();
    await page.locator(".project-card").first().getByRole("button", { name: "Unfavorite project" }).waitFor();
    assert.deepEqual(await titles.allInnerTexts(), ["gamma", "alpha", "beta"]);
    assert.deepEqual(sent(requests, "project_save"), [
      { command: "project_save", args: { path: "/home/dev/gamma", favorite: true }, demo: false },
    ]);
    assert.equal(await page.locator(".toast").count(), 0);

    await page.locator(".project-card", { hasText: "/home/dev/alpha" }).getByRole("button", { name: "Edit project" }).click();
    const dialog = page.getByRole("dialog", { name: "Edit project" });
    assert.equal(await dialog.getByLabel("Display name").inputValue(), "alpha");
    assert.equal(await dialog.getByLabel("Project color").inputValue(), "#d2a56d");
    await dialog.getByLabel("Display name").fill("Alpha shop");
    await dialog.getByLabel("Notes").fill("Checkout work");
    await dialog.getByLabel("Related absolute paths").fill("/home/dev/alpha-wt\n\n  /srv/alpha  ");
    await dialog.getByRole("button", { name: "Save project" }).click();
    await page.locator(".toast", { hasText: "Project updated" }).waitFor();
    await dialog.waitFor({ state: "detached" });
    assert.deepEqual(sent(requests, "project_save")[1].args, {
      path: "/home/dev/alpha",
      name: "Alpha shop",
      color: "#d2a56d",
      notes: "Checkout work",
      aliases: ["/home/dev/alpha-wt", "/srv/alpha"],
    });
    const alpha = page.locator(".project-card", { hasText: "/home/dev/alpha" });
    await alpha.locator(".project-title", { hasText: "Alpha shop" }).waitFor();
    assert.equal(await alpha.locator(".project-notes").innerText(), "Checkout work");
    await alpha.getByText("Grouped with 2 explicit path aliases").waitFor();

    await alpha.getByRole("button", { name: "Reveal project folder" }).click();
    await page.locator(".toast", { hasText: "Reveal in Finder is available in the desktop app." }).waitFor();

    await page.getByLabel("Search projects").fill("BETA");
    assert.deepEqual(await titles.allInnerTexts(), ["beta"]);
    await context.close();
  });
});

describe("the Compare page on the fixture", () => {
  it("shows two sessions with the engine's figures and sends the alignment", async () => {
    const ids = ["claude:beta", "claude:alpha"];
    const { context, page, requests } = await open({ page: "Compare", filter: {}, compare: ids });
    const cards = page.locator(".comparison-card");
    await cards.nth(1).waitFor();
    const answer = await engine("compare", { ids, filter: {}, alignment: "elapsed" });
    assert.deepEqual(
      answer.items.map((item) => item.usage.total),
      [1000, 1500],
    );
    assert.deepEqual(sent(requests, "compare")[0].args, { ids, filter: {}, alignment: "elapsed" });
    assert.deepEqual(await cards.locator(".compare-total").allInnerTexts(), ["1K tokens", "1.5K tokens"]);
    assert.equal(await cards.nth(1).locator(".compare-delta").innerText(), "+50.0% (+500 tokens)");
    assert.equal(await cards.nth(0).locator(".compare-delta").count(), 0);
    const details = async (card) => (await card.locator(".detail-list > div").allInnerTexts()).map((line) => line.replace("\n", ": "));
    const alpha = answer.items[1];
    assert.deepEqual((await details(cards.nth(1))).slice(0, 5), [
      `Uncached input: ${alpha.usage.input}`,
      `Output: ${alpha.usage.output}`,
      `Cache read: ${alpha.usage.cache_read}`,
      "Cache write: 0",
      "Reasoning (in output): 0",
    ]);
    assert.match(await cards.nth(1).locator(".small-note").innerText(), /^Estimated cost difference: -?\$[\d.]+ \([+-]\d+\.\d%\)\.$/);
    assert.deepEqual(await page.locator(".chart-legend span").allInnerTexts(), answer.items.map((item) => item.label));

    await page.getByRole("button", { name: "Wall clock" }).click();
    await until(() => sent(requests, "compare").length === 2, "the wall-clock comparison");
    assert.equal(sent(requests, "compare")[1].args.alignment, "wall");

    await cards.nth(0).getByRole("button", { name: "Remove from comparison" }).click();
    await page.locator(".comparison-card .badge", { hasText: "Baseline" }).waitFor();
    await until(async () => (await cards.count()) === 1, "one card");
    assert.equal(await page.evaluate(() => localStorage.getItem("vantle:compare")), '["claude:alpha"]');
    await context.close();
  });

  it("sends nothing in ranges mode until the ranges are submitted", async () => {
    const { context, page, requests } = await open({ page: "Compare", filter: {}, compare: [] });
    await page.getByText("Find the meaningful differences").waitFor();
    await page.getByRole("button", { name: "Date ranges" }).click();
    const form = page.locator(".range-compare-form");
    const dates = form.locator('input[type="date"]');
    await dates.nth(0).fill(two_days_ago);
    await dates.nth(1).fill(two_days_ago);
    await dates.nth(2).fill(yesterday);
    await dates.nth(3).fill(yesterday);
    await sleep(300);
    assert.equal(sent(requests, "compare").length, 0);
    await form.getByRole("button", { name: "Compare ranges" }).click();
    await page.locator(".comparison-card").nth(1).waitFor();
    assert.deepEqual(sent(requests, "compare")[0].args.ranges, [
      { from: two_days_ago, to: two_days_ago },
      { from: yesterday, to: yesterday },
    ]);
    assert.equal(await page.locator(".comparison-card .compare-delta").innerText(), "+50.0% (+500 tokens)");
    assert.equal(await page.locator(".comparison-card h3").first().innerText(), `${two_days_ago} → ${two_days_ago}`);
    await context.close();
  });
});

describe("the Budgets page on the fixture", () => {
  it("saves a budget from the dialog, refuses what is invalid there, and removes it", async () => {
    const { context, page, requests } = await open({ page: "Budgets & Limits", filter: {} });
    await page.getByText("A little planning goes a long way").waitFor();
    await page.getByRole("button", { name: "Create budget" }).click();
    const dialog = page.getByRole("dialog", { name: "Create a local budget" });
    assert.equal(await dialog.getByLabel("Budget amount").inputValue(), "100");
    assert.equal(await dialog.getByLabel("Unit").inputValue(), "usd");
    assert.equal(await dialog.getByLabel("Period").inputValue(), "month");
    assert.equal(await dialog.getByLabel("Alert threshold (%)").inputValue(), "80");
    assert.equal(await dialog.getByLabel("Project").inputValue(), "");
    assert.equal(await dialog.getByLabel("Window length (minutes)").count(), 0);

    await dialog.getByLabel("Budget name").fill("Year of tokens");
    await dialog.getByLabel("Budget amount").fill("0");
    await dialog.getByRole("button", { name: "Save budget" }).click();
    assert.equal(await dialog.getByLabel("Budget amount").evaluate((input) => input.validity.valid), false);
    await dialog.getByLabel("Budget name").fill("   ");
    await dialog.getByLabel("Budget amount").fill("4000");
    await dialog.getByLabel("Unit").selectOption("tokens");
    await dialog.getByLabel("Period").selectOption("window");
    assert.equal(await dialog.getByLabel("Window length (minutes)").inputValue(), "300");
    await dialog.getByLabel("Window length (minutes)").fill("525600");
    await dialog.getByRole("button", { name: "Save budget" }).click();
    await dialog.locator(".error-notice", { hasText: "Missing name" }).waitFor();
    assert.equal(await dialog.getByLabel("Budget amount").inputValue(), "4000");
    assert.equal(sent(requests, "budget_save").length, 1);

    await dialog.getByLabel("Budget name").fill("Year of tokens");
    await dialog.getByRole("button", { name: "Save budget" }).click();
    await page.locator(".toast", { hasText: "Budget saved" }).waitFor();
    await dialog.waitFor({ state: "detached" });
    assert.deepEqual(sent(requests, "budget_save")[1].args, {
      name: "Year of tokens",
      amount: 4000,
      unit: "tokens",
      period: "window",
      window_minutes: 525600,
      threshold: 80,
    });
    const snapshot = await engine("snapshot", { filter: {} });
    const budget = snapshot.budgets[0];
    const card = page.locator(".budget-card");
    await card.waitFor();
    assert.equal(await card.locator(".budget-values b").innerText(), `${Math.round(budget.percentage)}%`);
    assert.equal(await card.locator(".budget-values").innerText(), "2.6K\nof 4K tokens\n65%");
    assert.equal(await card.locator(".badge").innerText(), "On track");
    assert.equal(await card.locator(".muted").innerText(), "Rolling 525600-minute window · All projects");

    await card.getByRole("button", { name: "Edit budget" }).click();
    const edit = page.getByRole("dialog", { name: "Edit budget" });
    assert.equal(await edit.getByLabel("Budget name").inputValue(), "Year of tokens");
    await edit.getByRole("button", { name: "Cancel" }).click();
    await card.getByRole("button", { name: "Remove" }).click();
    await page.locator(".toast", { hasText: "Budget removed" }).waitFor();
    await page.getByText("A little planning goes a long way").waitFor();
    assert.deepEqual(sent(requests, "budget_remove")[0].args, { id: budget.id });
    await context.close();
  });
});

describe("the four pages on the demo index", () => {
  const PAGES = [
    ["Analytics", "analytics", ".analytics-metrics"],
    ["Projects", "projects", ".project-card"],
    ["Compare", "compare", ".comparison-card"],
    ["Budgets & Limits", "budgets", ".budget-card"],
  ];

  it("shows each page in both themes", async () => {
    const snapshot = await engine("snapshot", { filter: {} }, true);
    const compare = snapshot.sessions.slice(0, 2).map((row) => row.id);
    const { context, page, errors } = await open(
      { page: "Analytics", demo: true, filter: {}, compare },
      { width: 1440, height: 2300 },
    );
    for (const [name, file, ready] of PAGES) {
      await page.getByRole("navigation", { name: "Main navigation" }).getByRole("button", { name }).click();
      await page.locator(ready).first().waitFor();
      await sleep(250);
      for (const theme of ["dark", "light"]) {
        await page.evaluate((value) => document.documentElement.setAttribute("data-theme", value), theme);
        await sleep(100);
        await page.screenshot({ path: path.join(shots, `${file}-${theme}.png`), fullPage: true });
      }
    }
    assert.equal(await page.locator(".budget-card").count(), snapshot.budgets.length);
    const limits = await page.locator(".limit-card .limit-value").allInnerTexts();
    assert.equal(limits.length, snapshot.limits.length);
    for (const text of limits) assert.match(text, /^(Unavailable|\d+\.\d% reported used)$/);
    assert.deepEqual(errors, []);
    await context.close();
  });
});
