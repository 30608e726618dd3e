// Development aid, run by hand (not part of the test run): shoots every page of the built
// front-end on the preview service at each window width of the layout, in both themes and both
// densities, so the look can be checked by eye.
//
//   node tests/browser/screenshots.mjs [output folder] [--quick] [--widths=1600,800] [--theme=light]
//
// The folder defaults to /tmp/vantle-screens. --quick shoots only the dark comfortable set;
// --widths limits the window widths and --theme the themes.
// Needs frontend/dist (scripts/frontend.sh build) and the preview service (VANTLE_PREVIEW_BIN).
import { mkdirSync, writeFileSync } from "node:fs";
import path from "node:path";
import { engine_request, launch_browser, new_page, remove_home, start_preview, stored_view_state } from "./harness.mjs";
import { LONG_ID, write_history } from "./history.mjs";
import { report_home } from "./report-fixture.mjs";

const args = process.argv.slice(2);
const quick = args.includes("--quick");
const out = args.find((arg) => !arg.startsWith("--")) ?? "/tmp/vantle-screens";
mkdirSync(out, { recursive: true });

const widths_arg = args.find((arg) => arg.startsWith("--widths="));
const WIDTHS = widths_arg ? widths_arg.slice(9).split(",").map(Number) : [1600, 1549, 1250, 1050, 800, 760];
const HEIGHT = 900;
const theme_arg = args.find((arg) => arg.startsWith("--theme="))?.slice(8);
const LOOKS = (quick ? [{ theme: "dark", density: "comfortable" }] : ["dark", "light"].flatMap((theme) => ["comfortable", "compact"].map((density) => ({ theme, density }))))
  .filter((look) => !theme_arg || look.theme === theme_arg);

// A home with the generated history and the three recent report sessions, so that every page
// has rows, charts and cards to show.
function screenshot_home() {
  const home = report_home();
  write_history(home);
  return home;
}

async function wait_for_index(service) {
  for (let tries = 0; tries < 600; tries += 1) {
    const snapshot = await engine_request(service, "snapshot", { filter: {} });
    if (snapshot.total_sessions >= 1000 && snapshot.sources?.every((source) => source.status !== "indexing")) return snapshot;
    await new Promise((resolve) => setTimeout(resolve, 200));
  }
  throw new Error("the fixture history was not indexed in time");
}

async function prepare(service) {
  const snapshot = await wait_for_index(service);
  await engine_request(service, "budget_save", { name: "Monthly spend", amount: 40, unit: "usd", period: "month", threshold: 80 });
  await engine_request(service, "budget_save", { name: "Daily tokens", amount: 2000, unit: "tokens", period: "day", threshold: 50 });
  const ids = snapshot.sessions.slice(0, 3).map((row) => row.id);
  return { compare: ids, selected: snapshot.sessions.find((row) => row.id.endsWith(LONG_ID))?.id ?? ids[0] };
}

// Walked in this order with the window's Ctrl+digit shortcuts; Sessions comes last so that the
// inspector it opens does not show on the other pages.
const PAGES = [
  { name: "live", digit: "1" },
  { name: "analytics", digit: "3" },
  { name: "projects", digit: "4" },
  { name: "compare", digit: "5" },
  { name: "budgets", digit: "6" },
  { name: "sources", digit: "7" },
  { name: "settings", digit: "8" },
  { name: "sessions-inspector", digit: "2", inspector: true },
];

async function open_page(browser, url, { width, height = HEIGHT, state = {}, colorScheme = "dark" }) {
  const opened = await new_page(browser, { width, height, colorScheme, init: stored_view_state(state) });
  const loaded = opened.page.waitForResponse((response) => response.url().endsWith("/api/dispatch"), { timeout: 20000 });
  await opened.page.goto(url);
  await loaded;
  return opened;
}

async function picture(page, file, full_page) {
  await page.waitForTimeout(600);
  await page.screenshot({ path: path.join(out, file), fullPage: full_page });
}

async function shoot_pages(browser, url, look, width, view) {
  const { context, page } = await open_page(browser, url, { width, state: { page: "Live", filter: {}, compare: view.compare, selected: null } });
  const files = [];
  for (const entry of PAGES) {
    await page.keyboard.press(`Control+${entry.digit}`);
    await page.locator(".page-content").waitFor();
    if (entry.inspector) {
      await page.locator(".session-row-main").first().click();
      await page.locator(".inspector-tabs").waitFor();
    }
    const file = `${entry.name}-${width}-${look.theme}-${look.density}.png`;
    await picture(page, file, width <= 760);
    files.push(file);
    if (entry.digit === "1") files.push(await shoot_export_dialog(page, `export-dialog-${width}-${look.theme}-${look.density}.png`));
  }
  await context.close();
  return files;
}

async function shoot_export_dialog(page, file) {
  await page.keyboard.press("Control+e");
  await page.locator(".dialog").waitFor();
  await picture(page, file, false);
  await page.keyboard.press("Escape");
  await page.locator(".dialog").waitFor({ state: "detached" });
  return file;
}

async function shoot_one(browser, url, file, options, selector) {
  const { context, page } = await open_page(browser, url, options);
  await page.locator(selector).waitFor();
  await picture(page, file, false);
  await context.close();
  return file;
}

async function main() {
  const home = screenshot_home();
  const service = await start_preview(home);
  const browser = await launch_browser();
  const shots = [];
  try {
    const view = await prepare(service);
    for (const look of LOOKS) {
      const saved = await engine_request(service, "settings_save", { settings: { theme: look.theme, density: look.density } });
      if (saved.ok !== true) throw new Error(`the look was not saved: ${JSON.stringify(saved)}`);
      for (const width of WIDTHS) shots.push(...(await shoot_pages(browser, service.url, look, width, view)));
      const compact = `compact-${look.theme}-${look.density}.png`;
      shots.push(await shoot_one(browser, `${service.url}?compact=true`, compact, { width: 360, height: 460 }, ".compact-monitor"));
    }
  } finally {
    await service.stop();
    remove_home(home);
  }

  // The recovery screen: an index file that is not a database.
  const broken = report_home();
  writeFileSync(path.join(broken, "data/vantle.sqlite"), "not a database, only text".repeat(100));
  const broken_service = await start_preview(broken);
  try {
    for (const width of [1600, 800]) {
      const options = { width, colorScheme: "light" };
      shots.push(await shoot_one(browser, broken_service.url, `recovery-${width}.png`, options, ".recovery-screen"));
    }
  } finally {
    await broken_service.stop();
    remove_home(broken);
    await browser.close();
  }
  console.log(`${shots.length} pictures in ${out}`);
}

await main();
