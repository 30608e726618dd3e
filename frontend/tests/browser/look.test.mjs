// The style sheet against Chromium: the frame at each window width, the themes, density and
// reduced motion. Most cases hold the engine's answers back so that the page's root attributes
// stay exactly as a case sets them.
import assert from "node:assert/strict";
import { describe, it } from "node:test";
import { fixture_home, new_page, preview_suite, stored_view_state } from "./harness.mjs";

const suite = preview_suite(fixture_home);

const DARK_BG = "rgb(23, 25, 28)";
const LIGHT_BG = "rgb(246, 245, 241)";

// A page on `page`. With `hold`, its engine requests never answer (or, with `fail`, fail), so no
// snapshot ever sets data-theme or data-density; without, the page sets them once from the
// stored settings and keeps what a case sets while those do not change.
async function open_page({ width = 1440, height = 900, colorScheme = "dark", page = "Live", hold = false, fail = false } = {}) {
  const opened = await new_page(suite.browser, { width, height, colorScheme, init: stored_view_state({ page }) });
  if (hold || fail) {
    await opened.page.route("**/api/dispatch", (route) =>
      fail ? route.fulfill({ status: 500, contentType: "application/json", body: "{}" }) : undefined,
    );
  }
  await opened.page.goto(suite.service.url);
  return opened;
}

const page_background = (page) => page.evaluate(() => getComputedStyle(document.body).backgroundColor);

async function set_root(page, name, value) {
  await page.evaluate(
    ([attribute, text]) =>
      text === null ? document.documentElement.removeAttribute(attribute) : document.documentElement.setAttribute(attribute, text),
    [name, value],
  );
}

describe("the frame at each window width", () => {
  it("sizes the sidebar, offsets the main column and keeps the active bar at the window's edge", async () => {
    const { context, page } = await new_page(suite.browser, { width: 1600, height: 900 });
    await page.goto(suite.service.url);
    await page.locator(".session-workspace").waitFor();
    const cases = [
      { width: 1550, sidebar: 216, scrolls: false },
      { width: 1549, sidebar: 200, scrolls: false },
      { width: 1250, sidebar: 185, scrolls: false },
      { width: 1050, sidebar: 170, scrolls: false },
      { width: 800, sidebar: 62, scrolls: false },
      { width: 760, sidebar: 62, scrolls: true, workspace: 540 },
    ];
    for (const expected of cases) {
      await page.setViewportSize({ width: expected.width, height: 700 });
      const seen = await page.evaluate(() => {
        const item = document.querySelector(".nav-item.active");
        const bar = getComputedStyle(item, "::before");
        return {
          sidebar: document.querySelector(".sidebar").getBoundingClientRect().width,
          main: document.querySelector(".main-shell").getBoundingClientRect().left,
          bar: item.getBoundingClientRect().left + parseFloat(bar.left),
          bar_width: parseFloat(bar.width),
          scrolls: document.scrollingElement.scrollHeight > window.innerHeight,
          workspace: document.querySelector(".session-workspace").getBoundingClientRect().height,
        };
      });
      const label = `at ${expected.width} px`;
      assert.equal(seen.sidebar, expected.sidebar, label);
      assert.equal(seen.main, expected.sidebar, label);
      assert.equal(seen.bar, 0, label);
      assert.equal(seen.bar_width, 2, label);
      assert.equal(seen.scrolls, expected.scrolls, label);
      if (expected.workspace) assert.equal(seen.workspace, expected.workspace, label);
    }
    await context.close();
  });
});

describe("the session inspector at each window width", () => {
  it("keeps the stored width down to 1051 px, 330 px below, and replaces the list at 800 px", async () => {
    const { context, page } = await new_page(suite.browser, {
      width: 1400,
      height: 900,
      init: stored_view_state({ page: "Sessions", "inspector-width": 500 }),
    });
    await page.goto(suite.service.url);
    await page.locator(".session-row-main").first().click();
    await page.locator(".inspector-tabs").waitFor();
    const cases = [
      { width: 1251, inspector: 500, list: true },
      { width: 1050, inspector: 330, list: true },
      { width: 801, inspector: 330, list: true },
      { width: 800, inspector: "workspace", list: false },
    ];
    for (const expected of cases) {
      await page.setViewportSize({ width: expected.width, height: 900 });
      const seen = await page.evaluate(() => {
        const width = (selector) => document.querySelector(selector)?.getBoundingClientRect().width ?? 0;
        return {
          inspector: width(".inspector"),
          inner: document.querySelector(".session-workspace").clientWidth,
          list: width(".session-list-panel") > 0,
          handle: width(".resize-handle") > 0,
        };
      });
      const label = `at ${expected.width} px`;
      assert.equal(seen.inspector, expected.inspector === "workspace" ? seen.inner : expected.inspector, label);
      assert.equal(seen.list, expected.list, label);
      assert.equal(seen.handle, expected.list, label);
    }
    await context.close();
  });
});

describe("overlays", () => {
  it("centres a toast over the page area at each sidebar width and fits a dialog to a narrow window", async () => {
    const { context, page } = await new_page(suite.browser, { width: 1600, height: 900 });
    await page.goto(suite.service.url);
    await page.locator(".session-row").first().waitFor();
    for (const width of [1600, 1100, 800]) {
      await page.setViewportSize({ width, height: 900 });
      await page.getByRole("button", { name: "Refresh indexed data" }).click();
      await page.locator(".toast").waitFor();
      const seen = await page.evaluate(() => {
        const box = document.querySelector(".toast").getBoundingClientRect();
        return { centre: box.left + box.width / 2, sidebar: document.querySelector(".sidebar").getBoundingClientRect().width };
      });
      assert.ok(Math.abs(seen.centre - (width + seen.sidebar) / 2) <= 1, `toast centre ${seen.centre} at ${width} px`);
    }
    await page.setViewportSize({ width: 400, height: 900 });
    await page.keyboard.press("Control+e");
    const dialog = page.locator(".dialog");
    await dialog.waitFor();
    assert.equal(await dialog.evaluate((element) => element.getBoundingClientRect().width), 368);
    await context.close();
  });
});

describe("themes", () => {
  it("picks the dark or light set from data-theme and the system appearance, following a change at once", async () => {
    const { context, page } = await open_page({ colorScheme: "light", hold: true });
    await page.locator(".sidebar").waitFor();
    const cases = [
      { theme: null, system: "light", background: DARK_BG },
      { theme: "dark", system: "light", background: DARK_BG },
      { theme: "unknown", system: "light", background: DARK_BG },
      { theme: "system", system: "dark", background: DARK_BG },
      { theme: "system", system: "light", background: LIGHT_BG },
      { theme: "light", system: "dark", background: LIGHT_BG },
      { theme: "light", system: "light", background: LIGHT_BG },
    ];
    for (const { theme, system, background } of cases) {
      await set_root(page, "data-theme", theme);
      await page.emulateMedia({ colorScheme: system });
      assert.equal(await page_background(page), background, `theme ${theme} on a ${system} system`);
    }
    await context.close();
  });

  it("shows a recovery screen met before any snapshot in the dark set on a light system", async () => {
    const { context, page } = await open_page({ colorScheme: "light", fail: true });
    await page.locator(".recovery-screen").waitFor();
    assert.equal(await page.evaluate(() => document.documentElement.hasAttribute("data-theme")), false);
    assert.equal(await page_background(page), DARK_BG);
    await context.close();
  });
});

describe("density and motion", () => {
  it("compact shrinks the listed spacings only, keeping the workspace's own", async () => {
    const { context, page } = await open_page({ page: "Analytics" });
    await page.locator(".analytics-metrics .metric").first().waitFor();
    await page.waitForFunction(() => document.documentElement.getAttribute("data-density") === "comfortable");
    const measure = () =>
      page.evaluate(() => {
        const style = (selector) => getComputedStyle(document.querySelector(selector));
        return {
          page_top: style(".page-content").paddingTop,
          heading_below: style(".page-heading").marginBottom,
          metric_top: style(".metrics-strip > .metric").paddingTop,
          metric_sides: style(".metrics-strip > .metric").paddingLeft,
          page_sides: style(".page-content").paddingLeft,
          topbar: style(".topbar").height,
          sidebar_sides: style(".sidebar").paddingLeft,
        };
      });
    const comfortable = await measure();
    await set_root(page, "data-density", "compact");
    const compact = await measure();
    assert.deepEqual(comfortable, {
      page_top: "26px",
      heading_below: "22px",
      metric_top: "18px",
      metric_sides: "20px",
      page_sides: "27px",
      topbar: "61px",
      sidebar_sides: "13px",
    });
    assert.deepEqual(compact, { ...comfortable, page_top: "20px", heading_below: "18px", metric_top: "12px" });

    await page.keyboard.press("Control+1");
    await page.locator(".session-workspace").waitFor();
    const workspace = await page.evaluate(() => ({
      heading_below: getComputedStyle(document.querySelector(".page-heading")).marginBottom,
      metric_top: getComputedStyle(document.querySelector(".metrics-strip > .metric")).paddingTop,
    }));
    assert.deepEqual(workspace, { heading_below: "14px", metric_top: "9px" });
    await context.close();
  });

  it("switches every transition and animation off when reduced motion is asked for", async () => {
    const { context, page } = await open_page({ hold: true });
    await page.locator(".skeleton-row").first().waitFor();
    const motion = () =>
      page.evaluate(() => ({
        nav: getComputedStyle(document.querySelector(".nav-item")).transitionDuration,
        pulse: getComputedStyle(document.querySelector(".skeleton-row > *")).animationName,
      }));
    assert.deepEqual(await motion(), { nav: "0.15s, 0.15s", pulse: "pulse" });
    await page.emulateMedia({ reducedMotion: "reduce" });
    const reduced = await motion();
    assert.ok(reduced.nav.split(", ").every((duration) => duration === "0s"), reduced.nav);
    assert.equal(reduced.pulse, "none");
    await context.close();
  });
});
