// The link itself: a TCP relay between the engines and the site that adds, in each direction,
// the time a byte takes to cross a line of a set bandwidth (shared by every connection in that
// direction, as a user's access line is) and half the round trip, and keeps each connection's
// bytes in order. Loopback completes a connection's handshake at once, so a connection's first
// bytes toward the site wait one round trip from the accept, as they would behind the
// SYN / SYN-ACK exchange of a real line. There is no loss and no slow start: the line runs at its
// bandwidth from the first byte, which favours whichever program uses fewer round trips least.
import net from "node:net";

const SLICE = 4096;  // bytes timed as one unit on the line

function now() {
    return Number(process.hrtime.bigint()) / 1e6;  // ms, CLOCK_MONOTONIC like the driver's clock
}

// One direction of the line: when the last byte queued on it has left.
class Line {
    constructor(bitsPerSecond, oneWayMs) {
        this.msPerByte = 8000 / bitsPerSecond;
        this.oneWayMs = oneWayMs;
        this.freeAt = 0;
    }
    // When a slice of `bytes` queued now, not before `earliest`, reaches the far end.
    arrival(bytes, earliest) {
        const start = Math.max(now(), this.freeAt, earliest);
        this.freeAt = start + bytes * this.msPerByte;
        return this.freeAt + this.oneWayMs;
    }
}

// The bytes of one connection in one direction, written to `to` at their arrival times, in order.
class Pipe {
    constructor(line, to, earliest) {
        this.line = line;
        this.to = to;
        this.earliest = earliest;
        this.queue = [];
        this.timer = null;
        this.ended = false;
    }
    push(chunk) {
        for (let at = 0; at < chunk.length; at += SLICE) {
            const slice = chunk.subarray(at, Math.min(at + SLICE, chunk.length));
            this.queue.push({ due: this.line.arrival(slice.length, this.earliest), data: slice });
        }
        this.schedule();
    }
    end() {
        const last = this.queue.length ? this.queue[this.queue.length - 1].due : 0;
        this.queue.push({ due: Math.max(last, now() + this.line.oneWayMs), data: null });
        this.schedule();
    }
    schedule() {
        if (this.timer || !this.queue.length) return;
        this.timer = setTimeout(() => {
            this.timer = null;
            this.flush();
        }, Math.max(0, this.queue[0].due - now()));
    }
    flush() {
        const t = now() + 0.5;
        while (this.queue.length && this.queue[0].due <= t) {
            const { data } = this.queue.shift();
            if (data === null) {
                if (!this.to.destroyed) this.to.end();
                this.ended = true;
                this.queue.length = 0;
                return;
            }
            if (!this.to.destroyed) this.to.write(data);
        }
        this.schedule();
    }
}

// Listens on `listen` (host, port) and relays every connection to `target` (host, port).
export function startRelay({ listen, target, rttMs, downBitsPerSecond, upBitsPerSecond, log }) {
    const up = new Line(upBitsPerSecond, rttMs / 2);
    const down = new Line(downBitsPerSecond, rttMs / 2);
    let next = 0;
    const server = net.createServer({ noDelay: true }, (client) => {
        const id = ++next;
        const accepted = now();
        log({ event: "connect", connection: id });
        const site = net.connect({ host: target.host, port: target.port, noDelay: true });
        const toSite = new Pipe(up, site, accepted + rttMs);
        const toClient = new Pipe(down, client, 0);
        let firstUp = true;
        client.on("data", (chunk) => {
            if (firstUp) {
                firstUp = false;
                log({ event: "first-bytes-up", connection: id });
            }
            toSite.push(chunk);
        });
        site.on("data", (chunk) => toClient.push(chunk));
        client.on("end", () => toSite.end());
        site.on("end", () => toClient.end());
        const close = () => {
            client.destroy();
            site.destroy();
        };
        client.on("error", close);
        site.on("error", close);
        client.on("close", () => { if (!toSite.queue.length) site.destroy(); });
    });
    return new Promise((resolve, reject) => {
        server.once("error", reject);
        server.listen(listen.port, listen.host, () => resolve(server));
    });
}
