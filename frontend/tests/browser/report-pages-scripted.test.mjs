// What the engine cannot do on cue for the report pages: late comparison answers, failures
// between successes, and a first snapshot that takes its time.
import assert from "node:assert/strict";
import { beforeEach, describe, it } from "node:test";
import {
  new_page,
  scripted_suite,
  sleep,
  stored_view_state,
} from "./harness.mjs";
import { snapshot_document } from "./fixtures.mjs";


const SESSIONS = [
  { id: "s-a", name: "Checkout flow", project: "/work/shop", provider: "claude", usage: { total: 1000 } },
  { id: "s-b", name: "Search index", project: "/work/api", provider: "codex", usage: { total: 1500 } },
];

const item = (row) => ({
  id: row.id,
  label: row.name,
  usage: { total: row.usage.total, input: row.usage.total, cost: 0.1, unpriced_tokens: 0 },
  models: ["claude-sonnet-4-6"],
  elapsed_seconds: 600,
  active_seconds: 300,
  timeline: [{ key: "00000m", x: 0, label: "00000m", total: row.usage.total }],
});

const REFUSAL = {
  category: "invalid_input",
  message: "Compare up to four sessions",
  next_steps: "Check the values and try again.",
  diagnostics: "",
};

// How the next comparisons are answered: "ok", "slow" or "fail".
let compare_answer = "ok";

const staged = scripted_suite();

beforeEach(() => {
  compare_answer = "ok";
  staged.service.answer = (request) => {
    if (request.command !== "compare") return { body: snapshot_document({ sessions: SESSIONS }) };
    const items = request.args.ids.map((id) => item(SESSIONS.find((row) => row.id === id)));
    if (compare_answer === "fail") return { status: 500, body: { error: REFUSAL } };
    return { body: { items }, delay: compare_answer === "slow" ? 2500 : 0 };
  };
});


async function open(entries) {
  const { context, page } = await new_page(staged.browser, { init: stored_view_state(entries) });
  const errors = [];
  page.on("pageerror", (error) => errors.push(error.message));
  await page.goto(staged.service.url);
  return { context, page, errors };
}

const compares = () => staged.service.requests.filter((request) => request.command === "compare");

describe("the Compare page's own requests", () => {
  it("ignores a late answer once the list was emptied", async () => {
    compare_answer = "slow";
    const { context, page, errors } = await open({ page: "Compare", compare: ["s-a", "s-b"] });
    const loading = page.locator(".inline-loading", { hasText: "Calculating comparison…" });
    await loading.waitFor();
    await page.getByRole("button", { name: "Clear selection" }).click();
    // At once: well before the comparison in flight answers.
    await loading.waitFor({ state: "detached", timeout: 1000 });
    await page.getByText("Find the meaningful differences").waitFor({ timeout: 1000 });
    await sleep(2500);
    assert.equal(await page.locator(".comparison-card").count(), 0);
    assert.equal(await page.getByText("Find the meaningful differences").count(), 1);
    assert.equal(compares().length, 1);
    assert.deepEqual(errors, []);
    await context.close();
  });

  it("shows a failure over the last cards and clears it with the next answer", async () => {
    const { context, page } = await open({ page: "Compare", compare: ["s-a"] });
    const cards = page.locator(".comparison-card");
    await cards.first().waitFor();
    assert.equal(await cards.first().locator(".compare-delta").count(), 0);

    compare_answer = "fail";
    await page.locator(".compare-option", { hasText: "Search index" }).getByRole("checkbox").check();
    const warning = page.locator(".info-box.warning");
    await warning.getByText("Compare up to four sessions Check the values and try again.").waitFor();
    assert.equal(await cards.count(), 1);

    compare_answer = "ok";
    await page.getByRole("button", { name: "Wall clock" }).click();
    await cards.nth(1).waitFor();
    await warning.waitFor({ state: "detached" });
    assert.equal(await cards.nth(1).locator(".compare-delta").innerText(), "+50.0% (+500 tokens)");
    assert.deepEqual(compares().at(-1).args, { ids: ["s-a", "s-b"], filter: {}, alignment: "wall" });
    await context.close();
  });
});

describe("the Analytics page before its first snapshot", () => {
  it("says it is reading the usage until the snapshot arrives", async () => {
    // Long enough that a loaded machine still finds the page waiting when it looks.
    staged.service.answer = () => ({ body: snapshot_document({ sessions: SESSIONS }), delay: 3000 });
    const { context, page } = await open({ page: "Analytics" });
    await page.getByRole("heading", { name: "Reading your usage" }).waitFor();
    assert.equal(await page.getByText("Analytics are calculated from the local index.").count(), 1);
    await page.getByRole("heading", { name: "Usage analytics" }).waitFor();
    assert.equal(await page.locator(".analytics-metrics .metric").count(), 4);
    await context.close();
  });
});
