// The page's own script: loads the invoices, shows them in the grid and, once the grid has drawn
// its first rows, reports the load's timeline to the benchmark ("usable").
(function () {
    "use strict";
    const money = new Intl.NumberFormat("es-ES", { style: "currency", currency: "EUR" });
    const columns = [
        { field: "numero", headerName: "Número", width: 130, pinned: "left" },
        { field: "fecha", headerName: "Fecha", width: 120, sort: "desc" },
        { field: "cliente", headerName: "Cliente", flex: 2, minWidth: 220, filter: true },
        { field: "nif", headerName: "NIF", width: 120 },
        { field: "concepto", headerName: "Concepto", flex: 2, minWidth: 200 },
        { field: "base", headerName: "Base", width: 120, type: "rightAligned", valueFormatter: (p) => money.format(p.value) },
        { field: "iva", headerName: "IVA", width: 110, type: "rightAligned", valueFormatter: (p) => money.format(p.value) },
        { field: "total", headerName: "Total", width: 130, type: "rightAligned", valueFormatter: (p) => money.format(p.value) },
        { field: "estado", headerName: "Estado", width: 120, filter: true },
    ];

    function report(drawnRows) {
        const navigation = performance.getEntriesByType("navigation")[0];
        const timing = navigation ? navigation.toJSON() : {};
        const body = JSON.stringify({
            event: "usable",
            time_origin: performance.timeOrigin,
            usable_ms: performance.now(),
            first_script_ms: window.firstScriptMs,
            rows_drawn: drawnRows,
            navigation: timing,
            resources: performance.getEntriesByType("resource").map((r) => ({
                name: new URL(r.name).pathname, start: r.startTime, end: r.responseEnd,
                transfer: r.transferSize, protocol: r.nextHopProtocol,
            })),
        });
        fetch("/__mark", { method: "POST", body, keepalive: true, headers: { "content-type": "application/json" } });
    }

    function whenDrawn() {
        // The frame that shows the rows is the one after this callback; the report goes once it
        // has been painted.
        requestAnimationFrame(() => {
            const channel = new MessageChannel();
            channel.port1.onmessage = () => report(document.querySelectorAll(".ag-row").length);
            channel.port2.postMessage(null);
        });
    }

    fetch("/api/facturas")
        .then((response) => response.json())
        .then((rows) => {
            const pending = rows.filter((r) => r.estado !== "Pagada").length;
            document.getElementById("summary").textContent =
                `${rows.length} facturas · ${pending} sin cobrar`;
            agGrid.createGrid(document.getElementById("grid"), {
                columnDefs: columns,
                rowData: rows,
                defaultColDef: { resizable: true, sortable: true },
                onFirstDataRendered: whenDrawn,
            });
        });
})();
