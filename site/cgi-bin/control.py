#!/usr/bin/python3
"""A CGI program that steers the compression of its own response.

With HeaderControl on (make serve turns it on), the filter reads the
Compress- response headers below, applies them to this response only and
removes them before the response reaches the client. The query string picks
the headers, for example:

    control.py?enabled=no          Compress-Enabled: no (sent uncompressed)
    control.py?level=1             Compress-Level: 1 (fastest)
    control.py?level=9&window=9    Compress-Level: 9, Compress-Window: 9
    control.py?strategy=2          Compress-Strategy: 2 (Huffman only)
    control.py?statistics=yes      Compress-Statistics: yes (markers filled)
"""
import os
import re
import sys
from html import escape
from urllib.parse import parse_qs

HEADERS = {
    "enabled": "Compress-Enabled",
    "level": "Compress-Level",
    "memory": "Compress-Memory",
    "window": "Compress-Window",
    "strategy": "Compress-Strategy",
    "statistics": "Compress-Statistics",
}
# A value goes into a response header: only short words and numbers pass, so
# a query string can never add a line break or another header.
SAFE_VALUE = re.compile(r"^[A-Za-z0-9-]{1,10}$")

query = parse_qs(os.environ.get("QUERY_STRING", ""), keep_blank_values=True)
chosen = []
for key, header in HEADERS.items():
    values = query.get(key)
    if values and SAFE_VALUE.match(values[0]):
        chosen.append((header, values[0]))

examples = [
    "enabled=no",
    "enabled=yes",
    "level=1",
    "level=9&window=9",
    "memory=1",
    "strategy=2",
    "statistics=yes",
]
rows = "".join(
    f"<tr><td><code>{escape(header)}: {escape(value)}</code></td></tr>\n" for header, value in chosen
) or "<tr><td>none: the filter's settings decide</td></tr>\n"
links = "".join(
    f'<li><a href="/cgi-bin/control.py?{escape(example)}">control.py?{escape(example)}</a></li>\n'
    for example in examples
)
body = f"""<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<title>Header control - Tarvex sample site</title>
<link rel="stylesheet" href="/css/site.css">
</head>
<body>
<header><h1>Header control</h1></header>
<nav><a href="/">Home</a></nav>
<main>
<p>
    This response was sent by its program with the following control headers.
    The filter applied them to this response alone and removed them: look at
    the response headers, none of them reaches you.
</p>
<table><tbody>
{rows}</tbody></table>
<p>Try another combination:</p>
<ul>
{links}</ul>
<p>
    With <code>statistics=yes</code> this marker is filled in:
    compressed responses so far: <!-- DYNAMICSTATS:TotalHits -->.
</p>
<pre>curl -s -D - -o /dev/null -H 'Accept-Encoding: gzip' 'http://127.0.0.1:8080/cgi-bin/control.py?enabled=no'</pre>
</main>
</body>
</html>
""".encode("utf-8")

out = sys.stdout.buffer
out.write(b"Content-Type: text/html; charset=utf-8\r\n")
out.write(b"Cache-Control: no-store\r\n")
for header, value in chosen:
    out.write(f"{header}: {value}\r\n".encode("ascii"))
out.write(f"Content-Length: {len(body)}\r\n\r\n".encode("ascii"))
out.write(body)
