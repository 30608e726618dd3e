// A small W3C WebDriver client for WebKitWebDriver: one session, elements found by XPath.
import { spawn } from "node:child_process";
import { writeFileSync } from "node:fs";
import { createServer } from "node:net";

const ELEMENT = "element-6066-11e4-a52e-4f735466cecf";
// Longer than any single command takes; a hung application fails the step instead of the run.
const COMMAND_TIMEOUT_MS = 30_000;

export class WebDriverError extends Error {
  constructor(route, value) {
    super(`${route}: ${value.error}: ${value.message}`);
    this.code = value.error;
  }
}

// Polls `probe` until it answers something truthy; answers that value.
export async function until(probe, what, timeout_ms = 10_000) {
  const deadline = Date.now() + timeout_ms;
  let last_error;
  for (;;) {
    try {
      const value = await probe();
      if (value) return value;
    } catch (error) {
      last_error = error;
    }
    if (Date.now() > deadline) {
      throw new Error(`timed out waiting for ${what}${last_error ? `: ${last_error.message}` : ""}`);
    }
    await new Promise((done) => setTimeout(done, 100));
  }
}

// An XPath string literal for any text.
export function literal(text) {
  if (!text.includes("'")) return `'${text}'`;
  if (!text.includes('"')) return `"${text}"`;
  return `concat('${text.replaceAll("'", `', "'", '`)}')`;
}

function free_port() {
  return new Promise((resolve, reject) => {
    const server = createServer();
    server.on("error", reject);
    server.listen(0, "127.0.0.1", () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

export class Driver {
  // Starts WebKitWebDriver with `env` (which the application it launches inherits).
  static async start(driver_binary, env) {
    const port = await free_port();
    const child = spawn(driver_binary, [`--port=${port}`], { env, stdio: ["ignore", "pipe", "pipe"] });
    let output = "";
    child.stdout.on("data", (chunk) => (output += chunk));
    child.stderr.on("data", (chunk) => (output += chunk));
    const driver = new Driver(`http://127.0.0.1:${port}`, child, () => output);
    await until(async () => {
      if (child.exitCode !== null) throw new Error(`WebKitWebDriver exited: ${output}`);
      const status = await fetch(`${driver.base}/status`).then((answer) => answer.json());
      return status.value?.ready === true;
    }, "WebKitWebDriver to listen");
    return driver;
  }

  constructor(base, child, output) {
    this.base = base;
    this.child = child;
    this.output = output;
    this.session = null;
  }

  async command(method, route, body) {
    const answer = await fetch(`${this.base}${route}`, {
      method,
      headers: body === undefined ? {} : { "Content-Type": "application/json" },
      body: body === undefined ? undefined : JSON.stringify(body),
      signal: AbortSignal.timeout(COMMAND_TIMEOUT_MS),
    });
    const document = await answer.json();
    if (!answer.ok) throw new WebDriverError(route, document.value ?? {});
    return document.value;
  }

  async open(capabilities) {
    const value = await this.command("POST", "/session", { capabilities: { alwaysMatch: capabilities } });
    this.session = value.sessionId;
    return value;
  }

  // Ends the session: WebKitWebDriver closes the application's window.
  async end_session() {
    const session = this.session;
    this.session = null;
    await this.command("DELETE", `/session/${session}`);
  }

  // Ends the session when one is open, then stops the driver.
  async close() {
    if (this.session) await this.end_session().catch(() => {});
    if (this.child.exitCode === null) {
      const exited = new Promise((done) => this.child.once("exit", done));
      this.child.kill("SIGTERM");
      await exited;
    }
  }

  in_session(method, route, body) {
    return this.command(method, `/session/${this.session}${route}`, body);
  }

  title() {
    return this.in_session("GET", "/title");
  }

  url() {
    return this.in_session("GET", "/url");
  }

  // The first element at `xpath`, or null.
  async find(xpath) {
    try {
      const value = await this.in_session("POST", "/element", { using: "xpath", value: xpath });
      return value[ELEMENT];
    } catch (error) {
      if (error.code === "no such element") return null;
      throw error;
    }
  }

  async find_all(xpath) {
    const values = await this.in_session("POST", "/elements", { using: "xpath", value: xpath });
    return values.map((value) => value[ELEMENT]);
  }

  // Waits for an element at `xpath`. (WebKit's displayedness check says no to some shown
  // elements, such as a line-clamped heading, so presence is what counts.)
  wait_for(xpath, timeout_ms = 10_000) {
    return until(() => this.find(xpath), xpath, timeout_ms);
  }

  async gone(xpath, timeout_ms = 10_000) {
    await until(async () => (await this.find(xpath)) === null, `${xpath} to go`, timeout_ms);
  }

  // Clicks an element, waiting while it is still covered or moving (a dialog opening).
  async click(element, timeout_ms = 5000) {
    const deadline = Date.now() + timeout_ms;
    for (;;) {
      try {
        return await this.in_session("POST", `/element/${element}/click`, {});
      } catch (error) {
        const waiting = error.code === "element not interactable" || error.code === "element click intercepted";
        if (!waiting || Date.now() > deadline) throw error;
        await new Promise((done) => setTimeout(done, 100));
      }
    }
  }

  text(element) {
    return this.in_session("GET", `/element/${element}/text`);
  }

  attribute(element, name) {
    return this.in_session("GET", `/element/${element}/attribute/${name}`);
  }

  property(element, name) {
    return this.in_session("GET", `/element/${element}/property/${name}`);
  }

  // Replaces the value of a text field by typing `text`.
  async type(element, text) {
    await this.in_session("POST", `/element/${element}/clear`, {});
    await this.in_session("POST", `/element/${element}/value`, { text });
  }

  execute(script, args = []) {
    return this.in_session("POST", "/execute/sync", { script, args });
  }

  // Runs `body` as an async function of `args` in the page; answers what it returns.
  async run(body, args = []) {
    const script = `const done = arguments[arguments.length - 1];
      (async (...args) => { ${body} })(...Array.from(arguments).slice(0, -1))
        .then((value) => done({ value }), (error) => done({ error: String(error?.message ?? error) }));`;
    const answer = await this.in_session("POST", "/execute/async", { script, args });
    if (answer && answer.error !== undefined) throw new Error(answer.error);
    return answer?.value;
  }

  async screenshot(file) {
    writeFileSync(file, Buffer.from(await this.in_session("GET", "/screenshot"), "base64"));
  }
}
