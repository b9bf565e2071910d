"""w3svc with the compression filter, through real clients: what reaches the client decodes to
the file, carries a true length and keeps or closes the connection as its head says."""
import concurrent.futures
import re
import socket
import time
import unittest

from harness import BASE_CONFIG, IMAGE, PAGE, STYLE, Server, decode


def read_response(sock):
    """Reads one response with a Content-Length from a kept socket: (head text, body)."""
    data = b""
    while b"\r\n\r\n" not in data:
        chunk = sock.recv(65536)
        if not chunk:
            raise ConnectionError("closed before the head: %r" % data)
        data += chunk
    head, _, body = data.partition(b"\r\n\r\n")
    length = int(re.search(rb"\r\nContent-Length: (\d+)", head, re.I).group(1))
    while len(body) < length:
        chunk = sock.recv(65536)
        if not chunk:
            raise ConnectionError("closed in the body")
        body += chunk
    return head.decode("latin-1"), body


class CompressionTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.server = Server(filter_config=BASE_CONFIG + 'HeaderControl:"1"\n')

    @classmethod
    def tearDownClass(cls):
        cls.server.finish()

    def test_gzip_and_deflate_decode_to_the_file_with_a_true_length(self):
        for coding, accept in (("gzip", "gzip, deflate"), ("deflate", "deflate"),
                               ("gzip", "deflate, gzip")):
            with self.subTest(accept):
                raw = self.server.raw(b"GET /page.html HTTP/1.1\r\nHost: x\r\nAccept-Encoding: " +
                                      accept.encode() + b"\r\nConnection: close\r\n\r\n")
                head, _, body = raw.partition(b"\r\n\r\n")
                head = head.decode("latin-1")
                self.assertIn("Content-Encoding: %s\r\n" % coding, head)
                self.assertNotIn("Transfer-Encoding", head)
                length = int(re.search(r"\r\nContent-Length: (\d+)", head).group(1))
                self.assertEqual(length, len(body))  # the bytes on the wire
                self.assertLess(length, len(PAGE))
                self.assertEqual(decode(coding, body), PAGE)
        # curl decodes it too.
        result = self.server.curl("--compressed", "http://127.0.0.1:%d/page.html" %
                                  self.server.port)
        self.assertEqual(result.stdout, PAGE)

    def test_queued_response_keeps_the_connection(self):
        with socket.create_connection(("127.0.0.1", self.server.port), timeout=10) as s:
            for path, content in (("/page.html", PAGE), ("/style.css", STYLE),
                                  ("/page.html", PAGE)):
                s.sendall(b"GET " + path.encode() + b" HTTP/1.1\r\nHost: x\r\n"
                          b"Accept-Encoding: gzip\r\n\r\n")
                head, body = read_response(s)
                self.assertIn("Content-Encoding: gzip", head)
                self.assertNotIn("Connection: close", head)
                self.assertEqual(decode("gzip", body), content)

    def test_requests_left_uncompressed_under_the_defaults(self):
        cases = [
            ("POST", "POST", "/cgi-bin/echo", {}, b"x"),
            ("Range", "GET", "/page.html", {"Range": "bytes=0-99"}, None),
            ("X-Forwarded-For", "GET", "/page.html", {"X-Forwarded-For": "10.0.0.1"}, None),
            ("image", "GET", "/image.png", {}, None),
            ("no Accept-Encoding", "GET", "/page.html", {"Accept-Encoding": "identity"}, None),
        ]
        for name, method, path, headers, body in cases:
            with self.subTest(name):
                headers = dict({"Accept-Encoding": "gzip, deflate"}, **headers)
                response, data = self.server.get(path, headers=headers, method=method, body=body)
                self.assertIsNone(response.getheader("Content-Encoding"))
                if name == "image":
                    self.assertEqual(data, IMAGE)
        raw = self.server.raw(b"GET /page.html HTTP/1.0\r\nAccept-Encoding: gzip\r\n\r\n")
        head, _, body = raw.partition(b"\r\n\r\n")
        self.assertNotIn(b"Content-Encoding", head)
        self.assertEqual(body, PAGE)

    def test_head_carries_the_headers_of_its_get(self):
        for accept in ("gzip", "deflate", "identity"):
            with self.subTest(accept):
                headers = {"Accept-Encoding": accept}
                get, _ = self.server.get("/page.html", headers=headers)
                head, data = self.server.get("/page.html", headers=headers, method="HEAD")
                self.assertEqual(data, b"")
                for name in ("Content-Encoding", "Vary", "ETag", "Content-Type"):
                    self.assertEqual(head.getheader(name), get.getheader(name), name)

    def test_status_codes_other_than_200_pass(self):
        first, _ = self.server.get("/page.html")
        response, body = self.server.get("/page.html", headers={
            "Accept-Encoding": "gzip", "If-None-Match": first.getheader("ETag")})
        self.assertEqual((response.status, body), (304, b""))
        response, body = self.server.get("/missing.html", headers={"Accept-Encoding": "gzip"})
        self.assertEqual(response.status, 404)
        self.assertIsNone(response.getheader("Content-Encoding"))
        self.assertIn(b"404", body)

    def test_expect_100_continue_passes_the_filter(self):
        with socket.create_connection(("127.0.0.1", self.server.port), timeout=10) as s:
            s.sendall(b"POST /cgi-bin/echo HTTP/1.1\r\nHost: x\r\nContent-Length: 4\r\n"
                      b"Accept-Encoding: gzip\r\nExpect: 100-continue\r\n\r\n")
            self.assertEqual(s.recv(4096), b"HTTP/1.1 100 Continue\r\n\r\n")
            s.sendall(b"data")
            data = b""
            while b"data" not in data:
                chunk = s.recv(4096)
                if not chunk:
                    break
                data += chunk
        self.assertTrue(data.startswith(b"HTTP/1.1 200 OK"))

    def test_chunked_program_output_is_compressed_whole(self):
        raw = self.server.raw(b"GET /cgi-bin/chunked HTTP/1.1\r\nHost: x\r\n"
                              b"Accept-Encoding: gzip\r\n\r\n")
        head, _, body = raw.partition(b"\r\n\r\n")
        head = head.decode("latin-1")
        self.assertIn("Content-Encoding: gzip", head)
        self.assertNotIn("Transfer-Encoding", head)  # dechunked by the filter
        self.assertIn("Connection: close", head)
        self.assertEqual(int(re.search(r"Content-Length: (\d+)", head).group(1)), len(body))
        self.assertEqual(decode("gzip", body).count(b"of a chunked page</p>"), 200)

    def test_nph_program_passes_untouched(self):
        raw = self.server.raw(b"GET /cgi-bin/nph-raw HTTP/1.1\r\nHost: x\r\n"
                              b"Accept-Encoding: gzip\r\n\r\n")
        self.assertTrue(raw.startswith(b"HTTP/1.1 200 OK\r\nContent-Type: text/html\r\n"
                                       b"X-Nph: yes\r\n\r\n<p>written by"))

    def test_header_control_turns_compression_off_and_is_removed(self):
        response, body = self.server.get("/cgi-bin/control", headers={"Accept-Encoding": "gzip"})
        self.assertEqual(response.status, 200)
        self.assertIsNone(response.getheader("Content-Encoding"))
        self.assertIsNone(response.getheader("Compress-Enabled"))
        self.assertEqual(body, b"a" * 2000)

    def test_200_concurrent_requests_all_decode(self):
        def fetch(i):
            path, content = [("/page.html", PAGE), ("/style.css", STYLE)][i % 2]
            coding = ["gzip", "deflate"][(i // 2) % 2]
            response, data = self.server.get(path, headers={"Accept-Encoding": coding})
            return response.getheader("Content-Encoding") == coding and \
                decode(coding, data) == content
        with concurrent.futures.ThreadPoolExecutor(max_workers=32) as pool:
            results = list(pool.map(fetch, range(200)))
        self.assertEqual(results.count(True), 200)


class StreamedAndLoggedTest(unittest.TestCase):
    """HTTP/1.0 allowed: a program's close-delimited body is compressed as it streams."""

    def test_streamed_response_closes_and_activity_log_records_it(self):
        server = Server(filter_config=BASE_CONFIG + 'SupportHTTP1.0:"1"\n')
        try:
            raw = server.raw(b"GET /cgi-bin/chunked HTTP/1.0\r\nAccept-Encoding: gzip\r\n\r\n")
            head, _, body = raw.partition(b"\r\n\r\n")
            self.assertIn(b"Content-Encoding: gzip", head)
            self.assertIn(b"Connection: close", head)
            self.assertEqual(decode("gzip", body).count(b"of a chunked page</p>"), 200)
            server.get("/page.html", headers={"Accept-Encoding": "gzip"})
            self.assertEqual(server.stop(), 0)
            log = server.activity_log()
            self.assertRegex(log, r"\d+ -> \d+ \[[\d.]+MS:Streamed:gzip\] /cgi-bin/chunked")
            self.assertRegex(log, r"%d -> \d+ \[[\d.]+MS:Queued:gzip\] /page.html" % len(PAGE))
            self.assertRegex(log, r"Overall Usage for gzip: Files=2  InBytes=\d+")
        finally:
            server.cleanup()


class ConfigurationChangeTest(unittest.TestCase):
    def test_changed_configuration_takes_effect_while_running(self):
        server = Server(filter_config=BASE_CONFIG)
        try:
            response, _ = server.get("/page.html", headers={"Accept-Encoding": "gzip"})
            self.assertEqual(response.getheader("Content-Encoding"), "gzip")
            time.sleep(1.1)  # a new modification time, whatever the file system's resolution
            server.write_config(BASE_CONFIG + 'CompressorEnabled:"0"\n')
            deadline = time.time() + 30
            while time.time() < deadline:
                response, data = server.get("/page.html", headers={"Accept-Encoding": "gzip"})
                if response.getheader("Content-Encoding") is None:
                    break
                time.sleep(0.5)
            self.assertIsNone(response.getheader("Content-Encoding"))
            self.assertEqual(data, PAGE)
        finally:
            server.finish()


if __name__ == "__main__":
    unittest.main(verbosity=2)
