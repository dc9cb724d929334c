// The benchmark's network link: a name server, a relay that delays and narrows the line, and the
// ERP-like site over TLS. Started by the driver (launch.py) inside its private mount namespace,
// which points the engines' resolver at the name server and trusts the site's private authority.
//   node link.mjs CONFIG_JSON
// Prints one JSON line per event on standard output ("ready" first), with "t" in ms on the
// monotonic clock the driver also reads. Ends when its standard input closes or on SIGTERM.
import fs from "node:fs";

import { startDns } from "./dns.mjs";
import { startRelay } from "./relay.mjs";
import { startSite } from "./site.mjs";

const config = JSON.parse(process.argv[2]);

function log(event) {
    process.stdout.write(JSON.stringify({ t: Number(process.hrtime.bigint()) / 1e6, ...event }) + "\n");
}

const site = await startSite({
    host: "127.0.0.1",
    port: 0,
    key: fs.readFileSync(config.key),
    cert: fs.readFileSync(config.cert),
    siteDir: config.siteDir,
    gridScript: config.gridScript,
    front: config.front,
    log,
});
const relay = await startRelay({
    listen: { host: config.address, port: 443 },
    target: { host: "127.0.0.1", port: site.address().port },
    rttMs: config.rttMs,
    downBitsPerSecond: config.downMbit * 1e6,
    upBitsPerSecond: config.upMbit * 1e6,
    log,
});
const dns = await startDns({ address: config.address, host: config.host, answer: config.address,
                             delayMs: config.dnsDelayMs, log });
log({ event: "ready", site: site.address().port });

const stop = () => {
    dns.close();
    relay.close();
    site.close();
    process.exit(0);
};
process.on("SIGTERM", stop);
process.stdin.on("end", stop);
process.stdin.resume();
