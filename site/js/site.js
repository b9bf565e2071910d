// Sample site of the Tarvex web server: the response inspector of the home
// page. It asks the server for each page of the site, as the browser would,
// and shows how the page travelled: its content coding, the bytes that
// crossed the wire and the bytes after decoding.
"use strict";

const inspectedPages = [
    "/index.html",
    "/guide.html",
    "/stats.htm",
    "/css/site.css",
    "/js/site.js",
    "/notes.txt",
    "/images/logo.png",
    "/images/dots.gif",
    "/cgi-bin/chunked.py",
    "/cgi-bin/control.py",
    "/cgi-bin/control.py?enabled=no",
];

function formatBytes(count) {
    if (count === null || Number.isNaN(count)) {
        return "unknown";
    }
    return count.toLocaleString("en-US") + " B";
}

function cell(row, text, className) {
    const td = document.createElement("td");
    td.textContent = text;
    if (className) {
        td.className = className;
    }
    row.appendChild(td);
    return td;
}

async function inspectPage(url) {
    // no-store: a cached copy would show nothing of the coding.
    const response = await fetch(url, { cache: "no-store" });
    const body = await response.arrayBuffer();
    const header = response.headers.get("content-length");
    return {
        status: response.status,
        type: response.headers.get("content-type") || "",
        coding: response.headers.get("content-encoding") || "",
        wire: header === null ? null : Number(header),
        decoded: body.byteLength,
    };
}

async function inspectAll() {
    const table = document.getElementById("inspector-rows");
    const button = document.getElementById("inspect");
    button.disabled = true;
    table.replaceChildren();
    for (const url of inspectedPages) {
        const row = document.createElement("tr");
        const link = document.createElement("a");
        link.href = url;
        link.textContent = url;
        row.appendChild(document.createElement("td")).appendChild(link);
        table.appendChild(row);
        try {
            const result = await inspectPage(url);
            cell(row, result.status + " " + result.type.split(";")[0]);
            if (result.coding) {
                cell(row, result.coding, "coded");
            } else {
                cell(row, "none", "plain");
            }
            cell(row, formatBytes(result.wire), "number");
            cell(row, formatBytes(result.decoded), "number");
            if (result.coding && result.wire) {
                const saved = 100 - (100 * result.wire) / result.decoded;
                cell(row, saved.toFixed(1) + " %", "number");
            } else {
                cell(row, "", "number");
            }
        } catch (error) {
            cell(row, "failed: " + error.message);
        }
    }
    button.disabled = false;
}

document.addEventListener("DOMContentLoaded", () => {
    const button = document.getElementById("inspect");
    if (button) {
        button.addEventListener("click", inspectAll);
    }
    const origin = document.getElementById("origin");
    if (origin) {
        origin.textContent = window.location.origin;
    }
});
