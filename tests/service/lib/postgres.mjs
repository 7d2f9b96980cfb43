// A throw-away PostgreSQL server for the tests and benchmarks, through the same script ctest
// uses (service/tests/pg-cluster.sh): a temporary folder, a free loopback port, never a
// system database. `stop()` and `startAgain()` take it away and bring it back on the same port.
import { execFile } from "node:child_process";
import { join } from "node:path";
import { promisify } from "node:util";
import { repoRoot } from "./service.mjs";

const run = promisify(execFile);
const script = join(repoRoot, "service/tests/pg-cluster.sh");

export async function startPostgres() {
  const { stdout } = await run(script, ["start"], { timeout: 120000 });
  const [folder, url] = stdout.trim().split(/\s+/);
  return {
    url,
    folder,
    stop: () => run(script, ["stop", folder]),
    startAgain: () => run(script, ["start-again", folder]),
    remove: () => run(script, ["remove", folder]),
    // One query through psql (on another database of this server if given), as rows of fields.
    async query(sql, database = url) {
      const { stdout: rows } = await run("psql", [database, "-Atc", sql]);
      return rows.split("\n").filter(Boolean).map((row) => row.split("|"));
    },
  };
}
