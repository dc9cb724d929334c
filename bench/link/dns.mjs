// The link's name server: answers the production host's A query with the relay's address after
// a set delay, its AAAA query with no address (after the same delay, so that a resolver asking
// both at once waits once), and every other name with "no such name", also after the delay, so
// nothing the engines ask for leaves the machine.
import dgram from "node:dgram";

const TYPE_A = 1;
const TYPE_AAAA = 28;

// The question of a query: its name, type and the bytes it spans (copied into the answer).
export function parseQuery(message) {
    if (message.length < 12 || (message[2] & 0x80) !== 0 || message.readUInt16BE(4) !== 1) return null;
    const labels = [];
    let at = 12;
    while (at < message.length) {
        const length = message[at];
        if (length === 0) break;
        if ((length & 0xc0) !== 0 || at + 1 + length > message.length) return null;
        labels.push(message.subarray(at + 1, at + 1 + length).toString("latin1"));
        at += 1 + length;
    }
    if (at + 5 > message.length) return null;
    const type = message.readUInt16BE(at + 1);
    return { name: labels.join(".").toLowerCase(), type, questionEnd: at + 5 };
}

export function buildAnswer(message, query, addresses, found) {
    const question = message.subarray(12, query.questionEnd);
    const header = Buffer.alloc(12);
    message.copy(header, 0, 0, 2);                             // id
    header.writeUInt16BE(0x8180 | (found ? 0 : 3), 2);         // response, recursion, no error or no such name
    header.writeUInt16BE(1, 4);
    header.writeUInt16BE(addresses.length, 6);
    const records = addresses.map((address) => {
        const record = Buffer.alloc(16);
        record.writeUInt16BE(0xc00c, 0);                       // the name of the question
        record.writeUInt16BE(TYPE_A, 2);
        record.writeUInt16BE(1, 4);                            // class IN
        record.writeUInt32BE(300, 6);                          // TTL
        record.writeUInt16BE(4, 10);
        address.split(".").forEach((part, i) => { record[12 + i] = Number(part); });
        return record;
    });
    return Buffer.concat([header, question, ...records]);
}

// Starts the server on `address`:53; `log(event)` hears every query.
export function startDns({ address, host, answer, delayMs, log }) {
    const socket = dgram.createSocket("udp4");
    socket.on("message", (message, peer) => {
        const query = parseQuery(message);
        if (!query) return;
        const known = query.name === host;
        log({ event: "dns-query", name: query.name, type: query.type });
        const addresses = known && query.type === TYPE_A ? [answer] : [];
        const reply = buildAnswer(message, query, addresses, known);
        setTimeout(() => {
            socket.send(reply, peer.port, peer.address);
            log({ event: "dns-answer", name: query.name, type: query.type, addresses: addresses.length });
        }, delayMs);
    });
    return new Promise((resolve, reject) => {
        socket.once("error", reject);
        socket.bind(53, address, () => resolve(socket));
    });
}

export { TYPE_A, TYPE_AAAA };
