// A scriptable stand-in for the preview service: serves the built front-end and answers the API
// with whatever the running test says, so the browser tests can stage what the engine cannot do
// on cue (late answers, empty error bodies, a broken index).
import { createServer } from "node:http";
import { readFile } from "node:fs/promises";
import path from "node:path";

const TYPES = { ".html": "text/html", ".js": "text/javascript", ".css": "text/css", ".svg": "image/svg+xml" };

export async function start_test_service(root) {
  const service = {
    requests: [],
    paused: false,
    // (request) => { status, body (text or JSON value), delay } ; request is {command, args, demo}
    answer: () => ({ status: 200, body: {} }),
  };

  const server = createServer(async (req, res) => {
    const url = new URL(req.url ?? "/", "http://127.0.0.1");
    if (req.method === "POST" && url.pathname.startsWith("/api/")) {
      let text = "";
      for await (const chunk of req) text += chunk;
      const body = JSON.parse(text || "null");
      if (url.pathname === "/api/monitoring") {
        service.paused = body.paused === true;
        return send(res, 200, { paused: service.paused });
      }
      service.requests.push(body);
      const { status = 200, body: answer = {}, delay = 0 } = service.answer(body) ?? {};
      if (delay > 0) await new Promise((resolve) => setTimeout(resolve, delay));
      return send(res, status, answer);
    }
    if (url.pathname === "/api/health") return send(res, 200, { paused: service.paused });
    const file = url.pathname === "/" ? "index.html" : url.pathname.slice(1);
    const full = path.resolve(root, file);
    try {
      if (!full.startsWith(root)) throw new Error("outside");
      const content = await readFile(full);
      res.writeHead(200, { "Content-Type": TYPES[path.extname(full)] ?? "application/octet-stream" });
      res.end(content);
    } catch {
      res.writeHead(404);
      res.end();
    }
  });

  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  service.url = `http://127.0.0.1:${server.address().port}/`;
  service.stop = () => new Promise((resolve) => server.close(resolve));
  return service;
}

function send(res, status, body) {
  res.writeHead(status, { "Content-Type": "application/json" });
  res.end(typeof body === "string" ? body : JSON.stringify(body));
}
