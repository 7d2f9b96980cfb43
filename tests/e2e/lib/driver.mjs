// The loopback server that the shell's test page polls: it hands out scripts to run
// inside the page and collects what they returned. It listens on a free port; a shell
// started with `driver.env` is given its address as the pet service's, which the test
// page and the benchmark probe read back from their address.
import { createServer } from "node:http";

export async function startDriver() {
  const queue = [];
  const waiting = new Map();
  let nextId = 1;
  let pendingPoll = null;
  const loads = [];
  const frameReports = [];
  let onLoad = null;

  const server = createServer((req, res) => {
    let body = "";
    req.on("data", (d) => { body += d; });
    req.on("end", () => {
      const headers = { "Access-Control-Allow-Origin": "*", "Content-Type": "application/json", "Cache-Control": "no-store" };
      if (req.url.startsWith("/api/")) {
        // The pet asks the service it was given for its current pet: there is none here.
        res.writeHead(404, headers);
        res.end(JSON.stringify({ ok: false }));
        return;
      }
      if (req.url === "/next") {
        // Long poll; a page that went away must not swallow the next job.
        let answered = false;
        const hand = () => {
          if (answered || res.destroyed) return false;
          answered = true;
          clearTimeout(timer);
          if (pendingPoll === hand) pendingPoll = null;
          res.writeHead(200, headers);
          res.end(JSON.stringify(queue.shift() ?? null));
          return true;
        };
        const timer = setTimeout(hand, 2000);
        res.on("close", () => { if (pendingPoll === hand) pendingPoll = null; clearTimeout(timer); });
        if (queue.length) return hand();
        pendingPoll = hand;
        return;
      }
      if (req.url === "/result") {
        const result = JSON.parse(body);
        waiting.get(result.id)?.(result);
        waiting.delete(result.id);
      } else if (req.url === "/frame-report") {
        frameReports.push(JSON.parse(body));
      } else if (req.url === "/loaded") {
        const record = { ...JSON.parse(body), receivedAt: Date.now() };
        loads.push(record);
        onLoad?.(record);
      } else if (req.url === "/other-origin.html") {
        res.writeHead(200, { "Content-Type": "text/html" });
        res.end(`<!doctype html><p>another origin</p><script>
          (async () => {
            const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.zubpet;
            let reply = "no handler";
            if (handler) {
              try { reply = "answered: " + await handler.postMessage(JSON.stringify({ command: "exit_app", args: {} })); }
              catch (error) { reply = "refused: " + (error && error.message || error); }
            }
            await fetch("/frame-report", { method: "POST", body: JSON.stringify({ bridge: typeof window.__PET_SHELL__, reply }) });
          })();
        </script>`);
        return;
      }
      res.writeHead(200, headers);
      res.end("null");
    });
  });
  await new Promise((resolve, reject) => {
    server.once("error", reject);
    server.listen(0, "127.0.0.1", resolve);
  });
  const origin = `http://127.0.0.1:${server.address().port}`;

  return {
    origin,
    env: { ZUB_API_BASE: `${origin}/api` },
    loads,
    frameReports,
    nextLoad() {
      return new Promise((resolve) => { onLoad = (r) => { onLoad = null; resolve(r); }; });
    },
    // Runs `code` (an expression, awaited) in the page and returns its value; throws its error text.
    run(code, timeout = 15000) {
      const id = nextId++;
      queue.push({ id, code });
      pendingPoll?.();
      return new Promise((resolve, reject) => {
        const timer = setTimeout(() => { waiting.delete(id); reject(new Error(`page did not answer: ${code}`)); }, timeout);
        waiting.set(id, (result) => {
          clearTimeout(timer);
          if (result.ok) resolve(result.value);
          else reject(Object.assign(new Error(result.error), { pageError: result.error }));
        });
      });
    },
    invoke(command, args) {
      return this.run(`__PET_SHELL__.core.invoke(${JSON.stringify(command)}, ${JSON.stringify(args ?? {})})`);
    },
    close() {
      pendingPoll?.();
      server.closeAllConnections?.();
      return new Promise((resolve) => server.close(resolve));
    },
  };
}
