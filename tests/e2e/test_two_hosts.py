"""One end-to-end suite, two hosts: the cases that matter run as a table against w3svc (HTTP/1.1)
and against Apache httpd with mod_tarvex (HTTP/1.1, HTTP/2 over TLS, h2c), through curl. Every
body is decoded and compared with what the site or the program holds."""
import gzip
import http.client
import itertools
import os
import re
import subprocess
import tempfile
import threading
import time
import unittest

import harness
from apache_host import ApacheServer
from harness import PAGE, STYLE, IMAGE, Server, decode

BIG = b"".join(b"<p>row %07d of a page of a megabyte, compressible text</p>\n" % i
               for i in range(17000))
MID = b"".join(b"line %06d: plain text of a hundred kilobytes\n" % i for i in range(2200))
STATS = (b"<html><body><p>connections: <!-- DYNAMICSTATS:MaximumConnections --></p>\n" +
         b"<p>filler text so the page is worth compressing</p>\n" * 20 + b"</body></html>\n")
CHUNKED = b"".join(b"<p>line %d of a chunked page</p>\n" % i for i in range(200))
CODED = b"already coded by the program\n" * 40
EVENTS = b"".join(b"data: event %d, sent a moment apart\n\n" % i for i in range(3))
SIZED = b"s" * 3000

SCRIPTS = {
    # Already coded by the application: passes as it is, coded once.
    "coded": "#!/bin/sh\nprintf 'Content-Type: text/html\\r\\nContent-Encoding: gzip\\r\\n\\r\\n'\n"
             "i=0; while [ $i -lt 40 ]; do echo 'already coded by the program'; i=$((i+1)); "
             "done | gzip -c\n",
    # An event stream written a piece at a time: it must reach the client as it comes.
    "events": "#!/bin/sh\nprintf 'Content-Type: text/event-stream\\r\\n\\r\\n'\n"
              "for i in 0 1 2; do printf 'data: event %s, sent a moment apart\\n\\n' $i; "
              "sleep 0.4; done\n",
    "sized": "#!/bin/sh\nprintf 'Content-Type: text/html\\r\\nContent-Length: 3000\\r\\n\\r\\n'\n"
             "head -c 3000 /dev/zero | tr '\\0' 's'\n",
}

CONFIG = harness.BASE_CONFIG + 'DynamicStatisticsFilename:"stats.htm"\n'


class Reply:
    def __init__(self, status, version, headers, body, first_byte, total):
        self.status, self.version, self.headers, self.body = status, version, headers, body
        self.first_byte, self.total = first_byte, total

    def header(self, name):
        return self.headers.get(name.lower())


def fetch(server, protocol, path, headers=(), head=False):
    """One request through curl; the final header block and the body as received."""
    args, base = server.base(protocol)
    with tempfile.TemporaryDirectory() as scratch:
        head_file = os.path.join(scratch, "head")
        body_file = os.path.join(scratch, "body")
        command = ["curl", "-s", "--max-time", "20", "-D", head_file, "-o", body_file,
                   "-w", "%{http_version} %{time_starttransfer} %{time_total}"] + args
        for header in headers:
            command += ["-H", header]
        if head:
            command.append("-I")
        result = subprocess.run(command + [base + path], capture_output=True, text=True)
        assert result.returncode == 0, (protocol, path, result.returncode, result.stderr)
        version, first_byte, total = result.stdout.split()
        with open(head_file, "rb") as f:
            blocks = [b for b in f.read().decode("latin-1").split("\r\n\r\n") if b.strip()]
        body = b""
        # curl -I writes the head where the body would go; a 304 leaves no file at all.
        if not head and os.path.exists(body_file):
            with open(body_file, "rb") as f:
                body = f.read()
    lines = blocks[-1].split("\r\n")
    fields = {}
    for line in lines[1:]:
        name, _, value = line.partition(":")
        name = name.strip().lower()
        fields[name] = (fields[name] + ", " if name in fields else "") + value.strip()
    return Reply(int(lines[0].split()[1]), version, fields, body, float(first_byte), float(total))


# path, Accept-Encoding, the coding expected (None: sent as it is; "any": either), the body.
CASES = [
    ("/page.html", "gzip", "gzip", PAGE),
    ("/page.html", "deflate", "deflate", PAGE),
    ("/page.html", "br, gzip;q=0.5, deflate", "br", PAGE),
    ("/page.html", "gzip, deflate, br, zstd", "br", PAGE),
    ("/page.html", "zstd, gzip", "zstd", PAGE),
    ("/page.html", "br;q=0.5, zstd;q=0.8, gzip;q=0.1", "zstd", PAGE),
    ("/page.html", "x-gzip", "gzip", PAGE),
    ("/page.html", "gzip;q=0", None, PAGE),
    ("/page.html", "gzip;q=0, deflate", "deflate", PAGE),
    ("/page.html", "identity", None, PAGE),
    ("/page.html", None, None, PAGE),
    ("/style.css", "gzip", "gzip", STYLE),
    ("/image.png", "gzip", None, IMAGE),
    ("/small.txt", "gzip", "any", b"tiny\n"),
    ("/mid.txt", "gzip", "gzip", MID),
    ("/big.html", "gzip", "gzip", BIG),
    ("/big.html", "deflate", "deflate", BIG),
    ("/big.html", "br", "br", BIG),
    ("/big.html", "zstd", "zstd", BIG),
    ("/sub/", "gzip", "any", b"<html>index of sub</html>\n"),
    ("/cgi-bin/length", "gzip", "any", b"hello"),
    ("/cgi-bin/sized", "gzip", "gzip", SIZED),
    ("/cgi-bin/chunked", "gzip", "gzip", CHUNKED),
    ("/cgi-bin/chunked", "br", "br", CHUNKED),
    ("/cgi-bin/chunked", "zstd", "zstd", CHUNKED),
    ("/cgi-bin/coded", "gzip", "gzip", CODED),
]


class TwoHostsTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.hosts = []
        try:
            for make in (lambda: Server(filter_config=CONFIG, launch=False),
                         lambda: ApacheServer(filter_config=CONFIG, launch=False)):
                server = make()
                cls.hosts.append(server)
                server.write("big.html", BIG)
                server.write("mid.txt", MID)
                server.write("stats.htm", STATS)
                for name, text in SCRIPTS.items():
                    server.add_program(name, text)
                server.start()
        except Exception:
            for server in cls.hosts:  # tearDownClass does not run after a failed set-up
                server.cleanup()
            raise

    @classmethod
    def tearDownClass(cls):
        for server in cls.hosts:
            server.finish()

    def each(self):
        """(label, server, protocol) for every host and protocol."""
        for server in self.hosts:
            name = "apache" if isinstance(server, ApacheServer) else "w3svc"
            for protocol in server.PROTOCOLS:
                yield "%s/%s" % (name, protocol), server, protocol

    def test_every_case_decodes_to_the_original(self):
        for label, server, protocol in self.each():
            for path, accept, coding, expected in CASES:
                with self.subTest(host=label, path=path, accept=accept):
                    reply = fetch(server, protocol, path,
                                  ["Accept-Encoding: " + accept] if accept else [])
                    self.assertEqual(reply.status, 200)
                    if protocol != "http1":
                        self.assertEqual(reply.version, "2")
                    got = reply.header("Content-Encoding")
                    if coding != "any":
                        self.assertEqual(got, coding)
                    self.assertEqual(decode(got, reply.body), expected)
                    if reply.header("Content-Length") is not None:
                        self.assertEqual(int(reply.header("Content-Length")), len(reply.body))
                    if got and path.endswith((".html", ".css", ".txt")):
                        self.assertIn("Accept-Encoding", reply.header("Vary"))
                        self.assertTrue(reply.header("ETag").startswith('W/"'), reply.headers)
                    if coding is None and accept and path == "/page.html":
                        self.assertIn("Accept-Encoding", reply.header("Vary") or "")

    def test_head_range_revalidation_and_error_pages(self):
        for label, server, protocol in self.each():
            with self.subTest(host=label):
                # A HEAD carries its GET's head: the coding, Vary and the weak tag, and no
                # length, which only the coded body would tell.
                head = fetch(server, protocol, "/page.html", ["Accept-Encoding: gzip"], head=True)
                get = fetch(server, protocol, "/page.html", ["Accept-Encoding: gzip"])
                self.assertEqual((head.status, head.body), (200, b""))
                for name in ("Content-Encoding", "Vary", "ETag"):
                    self.assertEqual(head.header(name), get.header(name), name)
                self.assertIsNone(head.header("Content-Length"))
                plain = fetch(server, protocol, "/page.html", [], head=True)
                self.assertEqual(int(plain.header("Content-Length")), len(PAGE))
                self.assertIsNone(plain.header("Content-Encoding"))

                part = fetch(server, protocol, "/page.html",
                             ["Accept-Encoding: gzip", "Range: bytes=0-99"])
                self.assertEqual((part.status, part.body), (206, PAGE[:100]))
                self.assertIsNone(part.header("Content-Encoding"))

                coded = fetch(server, protocol, "/page.html", ["Accept-Encoding: gzip"])
                tag = coded.header("ETag")
                again = fetch(server, protocol, "/page.html",
                              ["Accept-Encoding: gzip", "If-None-Match: " + tag])
                self.assertEqual((again.status, again.body), (304, b""))
                self.assertEqual(again.header("ETag"), tag)
                self.assertIn("Accept-Encoding", again.header("Vary"))

                missing = fetch(server, protocol, "/missing.html", ["Accept-Encoding: gzip"])
                self.assertEqual(missing.status, 404)
                self.assertIsNone(missing.header("Content-Encoding"))

    def test_statistics_page_is_filled_in_and_keeps_its_length(self):
        for label, server, protocol in self.each():
            with self.subTest(host=label):
                reply = fetch(server, protocol, "/stats.htm", ["Accept-Encoding: gzip"])
                page = decode(reply.header("Content-Encoding"), reply.body)
                self.assertEqual(len(page), len(STATS))
                self.assertNotIn(b"DYNAMICSTATS", page)
                self.assertRegex(page, rb"connections: +\d+ +</p>")

    def test_event_stream_reaches_the_client_as_it_is_written(self):
        for (label, server, protocol), coding in itertools.product(self.each(),
                                                                    ("gzip", "br", "zstd")):
            with self.subTest(host=label, coding=coding):
                reply = fetch(server, protocol, "/cgi-bin/events", ["Accept-Encoding: " + coding])
                self.assertEqual(reply.header("Content-Encoding"), coding)
                self.assertEqual(decode(coding, reply.body), EVENTS)
                # The head and the first event came well before the program ended.
                self.assertLess(reply.first_byte, reply.total - 0.5, vars(reply))

    def test_activity_log_and_response_cache(self):
        for label, server, protocol in self.each():
            with self.subTest(host=label):
                for _ in range(2):
                    reply = fetch(server, protocol, "/mid.txt", ["Accept-Encoding: gzip"])
                    self.assertEqual(gzip.decompress(reply.body), MID)
        for server in self.hosts:
            deadline = time.time() + 10
            while True:
                lines = [line for line in server.activity_log().splitlines()
                         if line.endswith(" /mid.txt") and " %d -> " % len(MID) in line]
                if any(":Cached]" in line for line in lines) or time.time() > deadline:
                    break
                time.sleep(0.05)
            self.assertTrue(any(":Cached]" in line for line in lines), lines)
            self.assertTrue(any(":gzip]" in line or "gzip" in line for line in lines), lines)


class UnderLoadTest(unittest.TestCase):
    """A tarvex.cfg rewritten under load, on both hosts, and Apache's graceful restart."""

    def load(self, server, stop, failures, counts):
        """Keep-alive clients. A server may close an idle kept-alive connection just as a
        request goes out on it (RFC 9112, 9.3.1): like a browser, the client then sends that
        request again once on a new connection. Any other failure counts."""
        while not stop.is_set():
            conn = http.client.HTTPConnection("127.0.0.1", server.port, timeout=10)
            try:
                for sent in range(20):
                    try:
                        conn.request("GET", "/page.html", headers={"Accept-Encoding": "gzip"})
                        response = conn.getresponse()
                    except (http.client.RemoteDisconnected, ConnectionResetError):
                        if sent == 0:
                            raise
                        conn.close()
                        conn = http.client.HTTPConnection("127.0.0.1", server.port, timeout=10)
                        conn.request("GET", "/page.html", headers={"Accept-Encoding": "gzip"})
                        response = conn.getresponse()
                    body = response.read()
                    coding = response.getheader("Content-Encoding")
                    if response.status != 200 or decode(coding, body) != PAGE:
                        failures.append((response.status, coding, len(body)))
                    counts[coding] = counts.get(coding, 0) + 1
                    if response.getheader("Connection", "").lower() == "close":
                        break
            except (OSError, http.client.HTTPException) as error:
                failures.append(repr(error))
            finally:
                conn.close()

    def run_load(self, server, during, clients=4):
        stop, failures, counts = threading.Event(), [], {}
        threads = [threading.Thread(target=self.load, args=(server, stop, failures, counts))
                   for _ in range(clients)]
        for thread in threads:
            thread.start()
        try:
            during()
        finally:
            stop.set()
            for thread in threads:
                thread.join(30)
        self.assertEqual(failures, [])
        return counts

    def test_configuration_reload_under_load(self):
        for make in (lambda: Server(filter_config=harness.BASE_CONFIG),
                     lambda: ApacheServer(filter_config=harness.BASE_CONFIG)):
            server = make()
            try:
                def switch():
                    time.sleep(0.5)
                    server.write_config(harness.BASE_CONFIG + 'CompressorEnabled:"0"\n')
                    deadline = time.time() + 15
                    while time.time() < deadline:
                        if server.get("/page.html", {"Accept-Encoding": "gzip"})[0] \
                                .getheader("Content-Encoding") is None:
                            break
                        time.sleep(0.1)
                    time.sleep(0.5)
                counts = self.run_load(server, switch)
                self.assertGreater(counts.get("gzip", 0), 0, counts)
                self.assertGreater(counts.get(None, 0), 0, counts)
            finally:
                server.finish()

    def test_apache_graceful_restart_loses_no_response_and_no_filter(self):
        server = ApacheServer(filter_config=harness.BASE_CONFIG)
        try:
            def restarts():
                for _ in range(2):
                    time.sleep(0.7)
                    server.graceful()
                time.sleep(1.5)
            counts = self.run_load(server, restarts)
            self.assertGreater(counts.get("gzip", 0), 50, counts)
            self.assertEqual(server.stop(), 0)
            # Each child process started its own filter instance and ended it.
            log = server.activity_log()
            started, ended = log.count(") started"), log.count(") shut down")
            self.assertGreaterEqual(started, 3, log)
            self.assertEqual(started, ended, log)
        finally:
            server.finish()

if __name__ == "__main__":
    unittest.main()
