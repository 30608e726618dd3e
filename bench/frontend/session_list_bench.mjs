// Measures the Live page and the session inspector in Chromium against the preview service on a
// generated index. Prints figures; never fails on a time.
//
//   node bench/frontend/session_list_bench.mjs --index /tmp/index-1m.sqlite [--keep-data]
//
// Needs build/bin/vantle-preview, frontend/dist (scripts/frontend.sh build) and /usr/bin/chromium.
// The index is linked (or copied) into a temporary data directory, because the preview's monitor
// writes to it.
import { spawn } from "node:child_process";
import { copyFileSync, linkSync, mkdirSync, mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { createRequire } from "node:module";

const here = path.dirname(fileURLToPath(import.meta.url));
const root = path.resolve(here, "../..");
const require = createRequire(path.join(root, "frontend/package.json"));
const { chromium } = require("playwright-core");

function option(name, fallback) {
  const index = process.argv.indexOf(name);
  return index > 0 ? process.argv[index + 1] : fallback;
}

const index_file = option("--index", null);
if (!index_file) {
  console.error("usage: session_list_bench.mjs --index FILE (a snapshot_bench or detail_export_bench index)");
  process.exit(2);
}

const home = mkdtempSync(path.join(tmpdir(), "vantle-frontend-bench-"));
const data = path.join(home, "data");
mkdirSync(data);
try {
  linkSync(index_file, path.join(data, "vantle.sqlite"));
} catch {
  copyFileSync(index_file, path.join(data, "vantle.sqlite"));
}

function start_preview() {
  const child = spawn(
    path.join(root, "build/bin/vantle-preview"),
    ["--data-dir", data, "--port", "0", "--frontend", path.join(root, "frontend/dist")],
    { env: { PATH: process.env.PATH, HOME: home, CODEX_HOME: path.join(home, ".codex"), TZ: "UTC" }, stdio: ["ignore", "pipe", "pipe"] },
  );
  return new Promise((resolve, reject) => {
    let seen = "";
    child.stdout.on("data", (chunk) => {
      seen += chunk;
      const match = seen.match(/http:\/\/127\.0\.0\.1:(\d+)\//);
      if (match) resolve({ child, url: match[0] });
    });
    child.on("exit", (code) => reject(new Error(`preview exited with ${code}: ${seen}`)));
  });
}

async function dispatch(url, command, args) {
  const started = performance.now();
  const response = await fetch(new URL("api/dispatch", url), {
    method: "POST",
    headers: { "Content-Type": "application/json" },
    body: JSON.stringify({ command, args, demo: false }),
  });
  const text = await response.text();
  return { ms: performance.now() - started, bytes: text.length, body: JSON.parse(text) };
}

// Runs in the page before the application: records when dispatch answers arrive and which
// session rows React renders in each commit (through the developer-tools hook that React calls
// after every commit, also in production builds).
function probe() {
  window.__bench = { answers: [], commits: [], body_at: null };
  // Each dispatch answer: when its response arrived and when its document was read.
  const read_json = Response.prototype.json;
  Response.prototype.json = async function () {
    const arrived = performance.now();
    const value = await read_json.call(this);
    if (this.url.endsWith("/api/dispatch")) {
      const command = value && typeof value === "object" && "timeline" in value && "session" in value ? "session" : "other";
      window.__bench.answers.push({ command, arrived, read: performance.now() });
    }
    return value;
  };
  new MutationObserver(() => {
    if (window.__bench.body_at === null && document.querySelector(".inspector-body")) window.__bench.body_at = performance.now();
  }).observe(document, { childList: true, subtree: true });
  let previous = new Set();
  const is_row = (fiber) => fiber.memoizedProps && typeof fiber.memoizedProps === "object" && "row" in fiber.memoizedProps && "actions" in fiber.memoizedProps;
  window.__REACT_DEVTOOLS_GLOBAL_HOOK__ = {
    supportsFiber: true,
    renderers: new Map(),
    inject(renderer) {
      this.renderers.set(1, renderer);
      return 1;
    },
    onScheduleFiberRoot() {},
    onCommitFiberRoot(_id, root) {
      const seen = new Set();
      let rendered = 0;
      let rows = 0;
      const stack = [root.current];
      while (stack.length > 0) {
        const fiber = stack.pop();
        if (is_row(fiber)) {
          rows += 1;
          seen.add(fiber);
          // A fiber object that was not in the last commit's tree was worked on in this one; it
          // rendered when its PerformedWork flag is set, else React bailed out on equal props.
          if (!previous.has(fiber) && (fiber.flags & 1) === 1) rendered += 1;
          continue;
        }
        if (fiber.sibling) stack.push(fiber.sibling);
        if (fiber.child) stack.push(fiber.child);
      }
      previous = seen;
      window.__bench.commits.push({ at: performance.now(), rows, rendered });
    },
    onCommitFiberUnmount() {},
    onPostCommitFiberRoot() {},
    checkDCE() {},
  };
}

const next_paint = (page) => page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => setTimeout(() => resolve(performance.now()), 0))));

// Scrolls the list 96 pixels a frame from top to bottom (or, with `idle`, only counts as many
// frames without scrolling: what the machine gives an idle page) and sums up the frame gaps.
async function scroll_fps(page, idle = false) {
  return page.evaluate(async (idle) => {
    const list = document.querySelector(".session-list");
    const stamps = [];
    const step = 96;
    const frames = Math.ceil((list.scrollHeight - list.clientHeight) / step) + 1;
    await new Promise((resolve) => {
      const frame = (time) => {
        stamps.push(time);
        if (idle ? stamps.length > frames : list.scrollTop + list.clientHeight >= list.scrollHeight - 1) return resolve();
        if (!idle) list.scrollTop += step;
        requestAnimationFrame(frame);
      };
      requestAnimationFrame(frame);
    });
    const gaps = stamps.slice(1).map((time, index) => time - stamps[index]).sort((a, b) => a - b);
    const total = stamps.at(-1) - stamps[0];
    return {
      frames: gaps.length,
      fps: (gaps.length / total) * 1000,
      median: gaps[Math.floor(gaps.length / 2)],
      p99: gaps[Math.floor(gaps.length * 0.99)],
      worst: gaps.at(-1),
      over_20ms: gaps.filter((gap) => gap > 20).length,
    };
  }, idle);
}

const fmt = (value, digits = 1) => value.toFixed(digits);

async function main() {
  const preview = await start_preview();
  const browser = await chromium.launch({
    executablePath: process.env.VANTLE_CHROMIUM ?? "/usr/bin/chromium",
    args: ["--no-sandbox", "--disable-gpu", "--no-first-run", "--disable-background-networking"],
  });
  try {
    const warm = await dispatch(preview.url, "snapshot", { filter: {} });
    const again = await dispatch(preview.url, "snapshot", { filter: {} });
    const snapshot = again.body;
    console.log(`index          ${path.basename(index_file)}: ${snapshot.total_sessions} sessions`);
    console.log(`snapshot      first ${fmt(warm.ms, 0)} ms, warm ${fmt(again.ms, 0)} ms, ${fmt(again.bytes / 1e6, 2)} MB with ${snapshot.sessions.length} rows`);

    // The session with the most events, for the inspector.
    const by_tokens = await dispatch(preview.url, "snapshot", { filter: { sort: "tokens" } });
    const longest = by_tokens.body.sessions.reduce((best, row) => (row.usage.events > best.usage.events ? row : best));

    const context = await browser.newContext({ viewport: { width: 1440, height: 920 }, locale: "en-US", timezoneId: "UTC" });
    await context.addInitScript(probe);
    const page = await context.newPage();
    await page.goto(preview.url);
    await page.locator(".session-row").first().waitFor();
    const first = await page.evaluate(() => window.__bench.answers[0].read);
    const shown = await next_paint(page);
    console.log(`list          first snapshot answer to painted rows ${fmt(shown - first, 0)} ms`);

    // A refresh whose answer changed in one row: a new alias for the fourth row.
    const target = snapshot.sessions[3];
    const commits_before = await page.evaluate(() => window.__bench.commits.length);
    await dispatch(preview.url, "annotate", { id: target.id, alias: "Renamed by the benchmark" });
    await page.getByRole("button", { name: "Refresh indexed data" }).click();
    await page.getByText("Renamed by the benchmark").waitFor();
    await page.waitForTimeout(300);
    const commits = await page.evaluate((from) => window.__bench.commits.slice(from), commits_before);
    const rendered = commits.reduce((sum, commit) => sum + commit.rendered, 0);
    const mounted = Math.max(...commits.map((commit) => commit.rows));
    console.log(`refresh       one changed row: ${rendered} of ${mounted} mounted rows rendered again over ${commits.length} commits`);
    await dispatch(preview.url, "annotate", { id: target.id, alias: "" });

    // An unchanged refresh renders nothing.
    const unchanged_from = await page.evaluate(() => window.__bench.commits.length);
    await page.getByRole("button", { name: "Refresh indexed data" }).click();
    await page.waitForTimeout(600);
    const unchanged = await page.evaluate((from) => window.__bench.commits.slice(from), unchanged_from);
    console.log(`refresh       unchanged answer: ${unchanged.reduce((sum, commit) => sum + commit.rendered, 0)} rows rendered again over ${unchanged.length} commits`);

    for (const run of process.argv.includes("--inspector-only") ? [] : ["idle", "scroll 1", "scroll 2"]) {
      await page.evaluate(() => (document.querySelector(".session-list").scrollTop = 0));
      await page.waitForTimeout(300);
      const fps = await scroll_fps(page, run === "idle");
      const what = run === "idle" ? "as many frames without scrolling" : `${snapshot.sessions.length} rows top to bottom`;
      console.log(
        `${run.padEnd(14)}${what}, ${fps.frames} frames: ${fmt(fps.fps)} fps, median ${fmt(fps.median)} ms, 99th ${fmt(fps.p99)} ms, worst ${fmt(fps.worst)} ms, ${fps.over_20ms} frames over 20 ms`,
      );
    }

    // The inspector of the longest session: from the detail answer to the painted first tab.
    for (const tab of ["Overview", "Timeline", "Events"]) {
      await page.evaluate((name) => localStorage.setItem("vantle:inspector-tab", JSON.stringify(name)), tab);
      await page.evaluate((id) => localStorage.setItem("vantle:selected", JSON.stringify(id)), longest.id);
      await page.reload();
      await page.locator(".inspector-body").waitFor({ timeout: 60000 });
      const painted = await next_paint(page);
      // The answer shown is the last one read before the panel appeared.
      const answer = await page.evaluate(() => {
        const shown = window.__bench.answers.filter((entry) => entry.command === "session" && entry.read <= window.__bench.body_at);
        return { ...shown.at(-1), count: shown.length };
      });
      console.log(
        `inspector     ${longest.usage.events} events, ${tab}: answer read to painted tab ${fmt(painted - answer.read, 0)} ms ` +
          `(${fmt(answer.read - answer.arrived, 0)} ms more from the response's arrival to the read document; ${answer.count} detail answer(s) before)`,
      );
    }
    const detail = await dispatch(preview.url, "session", { id: longest.id, filter: {}, event_search: "", event_offset: 0 });
    console.log(`detail        ${fmt(detail.ms, 0)} ms, ${fmt(detail.bytes / 1e6, 2)} MB, ${detail.body.timeline.length} timeline points`);
    await context.close();
  } finally {
    await browser.close();
    preview.child.kill("SIGTERM");
    if (!process.argv.includes("--keep-data")) rmSync(home, { recursive: true, force: true });
  }
}

await main();
