// The ERP-like site behind the link, over TLS 1.3 (HTTP/2, or HTTP/1.1 for a client that offers
// nothing else), as a hosted application is served:
//   /                 the document, revalidated on every load (no-cache, ETag: a 304 when unchanged)
//   /assets/...       the data grid's script (npm's ag-grid-community, 1.9 MB), the page's own
//                     script and style sheet: cached for a year
//   /api/facturas     2000 rows of JSON, never cached
//   /__mark           the page's reports (POST), handed to the driver
//   /probe.html       what a page can observe of the render path (for the screenshots and the
//                     check that both paths show the same)
// With `front` (an HTML file) "/" serves that page instead, and the other files of its folder
// are served beside it: the screenshots show other pages through the same production address.
import crypto from "node:crypto";
import fs from "node:fs";
import http2 from "node:http2";
import path from "node:path";

function now() {
    return Number(process.hrtime.bigint()) / 1e6;
}

function etag(body) {
    return '"' + crypto.createHash("sha256").update(body).digest("base64url").slice(0, 22) + '"';
}

// 2000 invoices, the same on every start (a fixed seed), as an ERP's list endpoint returns them.
export function invoiceRows(count = 2000) {
    let seed = 20240917;
    const random = () => {
        seed = (seed * 1103515245 + 12345) % 2147483648;
        return seed / 2147483648;
    };
    const customers = ["Distribuciones Íñiguez S.L.", "Talleres Mecánicos del Ebro", "Frutas Peñalara",
                       "Construcciones Añón", "Librería Cervantes", "Óptica Valdés", "Hostal La Ría",
                       "Ferretería El Clavo", "Bodegas Rioja Alta", "Transportes Guadalquivir"];
    const concepts = ["Suministro de material", "Mantenimiento anual", "Servicios de consultoría",
                      "Transporte y logística", "Licencias de software", "Reparación de equipos"];
    const states = ["Pagada", "Pendiente", "Vencida", "Borrador"];
    const rows = [];
    for (let i = 0; i < count; i++) {
        const base = Math.round(random() * 500000) / 100;
        const day = new Date(Date.UTC(2024, 0, 1) + Math.floor(random() * 365) * 86400000);
        rows.push({
            numero: `F2024-${String(i + 1).padStart(5, "0")}`,
            fecha: day.toISOString().slice(0, 10),
            cliente: customers[Math.floor(random() * customers.length)],
            nif: `B${String(Math.floor(random() * 1e8)).padStart(8, "0")}`,
            concepto: concepts[Math.floor(random() * concepts.length)],
            base,
            iva: Math.round(base * 21) / 100,
            total: Math.round(base * 121) / 100,
            estado: states[Math.floor(random() * states.length)],
        });
    }
    return rows;
}

export function startSite({ host, port, key, cert, siteDir, gridScript, front, log }) {
    const files = new Map();
    const add = (urlPath, file, type, cache) => {
        const body = fs.readFileSync(file);
        const stat = fs.statSync(file);
        files.set(urlPath, { body, type, cache, etag: etag(body), modified: stat.mtime.toUTCString() });
    };
    const year = "public, max-age=31536000, immutable";
    if (front) {
        const folder = path.dirname(front);
        for (const name of fs.readdirSync(folder)) {
            if (name.endsWith(".html")) add("/" + name, path.join(folder, name), "text/html; charset=utf-8", "no-cache");
        }
    }
    add("/", front || path.join(siteDir, "index.html"), "text/html; charset=utf-8", "no-cache");
    add("/probe.html", path.join(siteDir, "probe.html"), "text/html; charset=utf-8", "no-cache");
    add("/assets/ag-grid-community.min.js", gridScript, "text/javascript; charset=utf-8", year);
    add("/assets/app.js", path.join(siteDir, "app.js"), "text/javascript; charset=utf-8", year);
    add("/assets/app.css", path.join(siteDir, "app.css"), "text/css; charset=utf-8", year);
    const rows = Buffer.from(JSON.stringify(invoiceRows()));

    const server = http2.createSecureServer({ key, cert, minVersion: "TLSv1.3", allowHTTP1: true });
    let connections = 0;
    server.on("secureConnection", (socket) => {
        socket.connectionId = ++connections;
        log({ event: "tls", connection: socket.connectionId, protocol: socket.alpnProtocol || "http/1.1",
              version: socket.getProtocol() });
    });
    server.on("request", (request, response) => {
        const received = now();
        const url = request.url.split("?")[0];
        const finish = (status, headers, body) => {
            response.writeHead(status, headers);
            response.end(body);
            log({ event: "request", at: received, method: request.method, path: url, status,
                  bytes: body ? body.length : 0, protocol: request.httpVersion });
        };
        if (request.method === "POST" && url === "/__mark") {
            const parts = [];
            request.on("data", (part) => parts.push(part));
            request.on("end", () => {
                let body = null;
                try {
                    body = JSON.parse(Buffer.concat(parts).toString());
                } catch {
                    // A broken report is left out; the driver times the run out.
                }
                if (body) log({ event: "mark", at: received, body });
                response.writeHead(204, { "cache-control": "no-store" });
                response.end();
            });
            return;
        }
        if (url === "/api/facturas") {
            finish(200, { "content-type": "application/json", "cache-control": "no-store" }, rows);
            return;
        }
        const file = files.get(url);
        if (!file) {
            finish(404, { "content-type": "text/plain", "cache-control": "no-store" }, Buffer.from("not found\n"));
            return;
        }
        const headers = { "cache-control": file.cache, etag: file.etag, "last-modified": file.modified };
        if (request.headers["if-none-match"] === file.etag) {
            finish(304, headers, null);
            return;
        }
        finish(200, { ...headers, "content-type": file.type }, file.body);
    });
    return new Promise((resolve, reject) => {
        server.once("error", reject);
        server.listen(port, host, () => resolve(server));
    });
}
