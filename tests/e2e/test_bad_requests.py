"""Hostile and broken requests against w3svc with the filter: each one is answered with its 4xx
(or its connection closed) within a bounded time, the server keeps serving, and no byte of a file
outside the document root ever reaches a client."""
import concurrent.futures
import os
import re
import socket
import time
import unittest

import harness
from harness import Server

SECRET = b"secret-7f3a91c2-outside-the-site"
CLOSED = 0  # the connection closed without an answer
TRAVERSAL = (400, 403, 404)


def status_of(raw):
    match = re.match(rb"HTTP/1\.[01] (\d{3}) ", raw)
    return int(match.group(1)) if match else CLOSED


def get(target):
    return b"GET " + target + b" HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n"


def post(headers, body=b""):
    return b"POST /cgi-bin/echo HTTP/1.1\r\nHost: x\r\n" + headers + b"\r\n" + body


class BadRequestCorpusTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.server = Server(extra_args=["--max-uri", "1000", "--max-header", "4096",
                                        "--max-body", "1000"], launch=False)
        # A secret beside the site, and links that lead to it from inside.
        secret = os.path.join(cls.server.dir, "secret.txt")
        with open(secret, "wb") as f:
            f.write(SECRET + b"\n")
        root = cls.server.root
        os.symlink(secret, os.path.join(root, "leak.txt"))
        os.symlink(cls.server.dir, os.path.join(root, "outside"))
        os.makedirs(os.path.join(root, "linked"))
        os.symlink(secret, os.path.join(root, "linked", "index.html"))
        cls.secret_path = secret.encode()
        cls.server.start()

    @classmethod
    def tearDownClass(cls):
        cls.server.finish()

    def exchange(self, data, timeout=10):
        """Sends data, returns everything until the server closes and how long that took."""
        started = time.time()
        with socket.create_connection(("127.0.0.1", self.server.port), timeout=timeout) as s:
            try:
                s.sendall(data)
                raw = harness.read_until_close(s)
            except ConnectionResetError:
                raw = b""
        return raw, time.time() - started

    def assert_still_serving(self):
        response, body = self.server.get("/small.txt")
        self.assertEqual((response.status, body), (200, b"tiny\n"))
        self.assertIsNone(self.server.process.poll())

    def run_table(self, cases, bound=5):
        for name, data, statuses in cases:
            with self.subTest(name):
                raw, elapsed = self.exchange(data)
                self.assertIn(status_of(raw), statuses, raw[:300])
                self.assertLess(elapsed, bound)
                self.assertNotIn(SECRET, raw)
                if status_of(raw) != CLOSED:
                    head = raw.partition(b"\r\n\r\n")[0]
                    if status_of(raw) >= 400:
                        self.assertIn(b"Connection: close", head)
                self.assert_still_serving()

    def test_malformed_request_lines_and_headers(self):
        self.run_table([
            ("method only", b"GET\r\n\r\n", (400,)),
            ("no version", b"GET /\r\nHost: x\r\n\r\n", (400,)),
            ("extra word", b"GET / HTTP/1.1 x\r\nHost: x\r\n\r\n", (400,)),
            ("two spaces", b"GET  / HTTP/1.1\r\nHost: x\r\n\r\n", (400,)),
            ("unknown version", b"GET / HTTP/1.2\r\nHost: x\r\n\r\n", (400, 505)),
            ("version 2", b"GET / HTTP/2.0\r\nHost: x\r\n\r\n", (400, 505)),
            ("garbage", b"\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03" + b"\xff" * 40, (400,)),
            ("empty lines only", b"\r\n\r\n\r\n", (400, CLOSED)),
            ("no colon", b"GET / HTTP/1.1\r\nHost: x\r\nno colon\r\n\r\n", (400,)),
            ("space before colon", b"GET / HTTP/1.1\r\nHost : x\r\n\r\n", (400,)),
            ("empty field name", b"GET / HTTP/1.1\r\nHost: x\r\n: v\r\n\r\n", (400,)),
            # Obsolete line folding may be read as a space (RFC 9112 section 5.2).
            ("folded line", b"GET /small.txt HTTP/1.1\r\nHost: x\r\nX-A: a\r\n b\r\n"
             b"Connection: close\r\n\r\n", (200, 400)),
            ("missing host", b"GET / HTTP/1.1\r\n\r\n", (400,)),
            ("two hosts", b"GET / HTTP/1.1\r\nHost: x\r\nHost: y\r\n\r\n", (400,)),
            ("NUL in target", b"GET /small\x00.txt HTTP/1.1\r\nHost: x\r\n\r\n", (400,)),
            ("NUL in method", b"G\x00T / HTTP/1.1\r\nHost: x\r\n\r\n", (400,)),
            ("NUL in field name", b"GET / HTTP/1.1\r\nHost: x\r\nX-\x00: v\r\n\r\n", (400,)),
            ("NUL in field value", b"GET / HTTP/1.1\r\nHost: x\r\nX-A: a\x00b\r\n\r\n", (400,)),
            ("control byte in value", b"GET / HTTP/1.1\r\nHost: x\r\nX-A: \x01\r\n\r\n", (400,)),
        ])

    def test_oversized_parts(self):
        many = b"".join(b"X-%d: v\r\n" % i for i in range(2000))
        self.run_table([
            ("uri", get(b"/" + b"a" * 2000), (414,)),
            ("64 KB uri", get(b"/" + b"a" * 65536), (414,)),
            ("1 MB uri", get(b"/" + b"a" * (1 << 20)), (414,)),
            ("header line", b"GET / HTTP/1.1\r\nHost: x\r\nX-Big: " + b"b" * 5000 +
             b"\r\n\r\n", (431,)),
            ("64 KB header line", b"GET / HTTP/1.1\r\nHost: x\r\nX-Big: " + b"b" * 65536 +
             b"\r\n\r\n", (431,)),
            ("1 MB header line", b"GET / HTTP/1.1\r\nHost: x\r\nX-Big: " + b"b" * (1 << 20) +
             b"\r\n\r\n", (431,)),
            ("2000 header fields", b"GET / HTTP/1.1\r\nHost: x\r\n" + many + b"\r\n", (431,)),
            ("body", post(b"Content-Length: 5000\r\n", b"c" * 5000), (413,)),
            ("announced body", post(b"Content-Length: 99999999\r\n"), (413,)),
            ("chunked body", post(b"Transfer-Encoding: chunked\r\n",
                                  b"1388\r\n" + b"c" * 5000 + b"\r\n0\r\n\r\n"), (413,)),
        ])

    def test_bad_and_conflicting_bodies(self):
        self.run_table([
            ("length not a number", post(b"Content-Length: abc\r\n"), (400,)),
            ("negative length", post(b"Content-Length: -1\r\n"), (400,)),
            ("length with sign", post(b"Content-Length: +5\r\n", b"hello"), (400,)),
            ("length overflows", post(b"Content-Length: 99999999999999999999999\r\n"),
             (400, 413)),
            ("two lengths", post(b"Content-Length: 5\r\nContent-Length: 6\r\n", b"hello!"),
             (400,)),
            ("length list", post(b"Content-Length: 5, 6\r\n", b"hello!"), (400,)),
            ("length and chunked", post(b"Content-Length: 5\r\nTransfer-Encoding: chunked\r\n",
                                        b"5\r\nhello\r\n0\r\n\r\n"), (400,)),
            ("chunked twice", post(b"Transfer-Encoding: chunked\r\n"
                                   b"Transfer-Encoding: chunked\r\n",
                                   b"5\r\nhello\r\n0\r\n\r\n"), (400, 501)),
            ("chunked not last", post(b"Transfer-Encoding: chunked, identity\r\n",
                                      b"0\r\n\r\n"), (400, 501)),
            ("unknown coding", post(b"Transfer-Encoding: gzip\r\n", b"0\r\n\r\n"), (400, 501)),
            ("chunked in HTTP/1.0", b"POST /cgi-bin/echo HTTP/1.0\r\nTransfer-Encoding: "
             b"chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n", (400,)),
            ("bad chunk size", post(b"Transfer-Encoding: chunked\r\n", b"zz\r\nhello\r\n0\r\n\r\n"),
             (400,)),
            ("huge chunk size", post(b"Transfer-Encoding: chunked\r\n",
                                     b"ffffffffffffffffffff\r\nhello\r\n0\r\n\r\n"), (400, 413)),
            ("chunk longer than its size", post(b"Transfer-Encoding: chunked\r\n",
                                                b"2\r\nhello\r\n0\r\n\r\n"), (400,)),
            ("body cut short", post(b"Content-Length: 50\r\n", b"short"), (400, 408, CLOSED)),
        ])

    def test_no_path_leads_out_of_the_site(self):
        targets = [
            b"/../secret.txt", b"/../../secret.txt", b"/sub/../../secret.txt",
            b"/%2e%2e/secret.txt", b"/%2E%2E/secret.txt", b"/.%2e/secret.txt",
            b"/%2e./secret.txt", b"/sub/%2e%2e/%2e%2e/secret.txt",
            b"/..%2fsecret.txt", b"/sub/..%2f..%2fsecret.txt", b"/%2e%2e%2fsecret.txt",
            b"/..%5csecret.txt", b"/sub/..%5c..%5csecret.txt", b"/..\\secret.txt",
            b"/sub\\..\\..\\secret.txt", b"/%252e%252e/secret.txt", b"/%252e%252e%252fsecret.txt",
            b"/%c0%ae%c0%ae/secret.txt", b"/..%c0%afsecret.txt", b"/..;/secret.txt",
            b"/%2e%2e%00/secret.txt", b"/secret.txt%00.html",
            b"/" + self.secret_path, b"/" + self.secret_path.lstrip(b"/"),
            b"//" + self.secret_path.lstrip(b"/"), b"http://x/../secret.txt",
            b"/leak.txt", b"/outside/secret.txt", b"/outside/site/../secret.txt",
            b"/linked/", b"/cgi-bin/../../secret.txt", b"/cgi-bin/%2e%2e/%2e%2e/secret.txt",
            b"/cgi-bin/..%2f..%2fsecret.txt",
        ]
        self.run_table([(target.decode("latin-1"), get(target), TRAVERSAL)
                        for target in targets])
        # The same through the filter's compressed road.
        raw, _ = self.exchange(b"GET /leak.txt HTTP/1.1\r\nHost: x\r\nAccept-Encoding: gzip\r\n"
                               b"Connection: close\r\n\r\n")
        self.assertIn(status_of(raw), TRAVERSAL)

    def test_slow_senders_get_408_within_the_time_out(self):
        def drip(parts, pause):
            started = time.time()
            with socket.create_connection(("127.0.0.1", self.server.port), timeout=15) as s:
                try:
                    for part in parts:
                        s.sendall(part)
                        time.sleep(pause)
                    raw = harness.read_until_close(s)
                except (BrokenPipeError, ConnectionResetError):
                    raw = b""
            return raw, time.time() - started

        def request(data):
            return [data[i:i + 1] for i in range(len(data))]
        cases = {
            # A byte at a time forever: the header time-out counts the whole block.
            "header drip": (request(b"GET /small.txt HTTP/1.1\r\nHost: x\r\n" + b"X: y\r\n" * 40),
                            0.1),
            "header stops": ([b"GET /small.txt HTTP/1.1\r\nHost: x\r\n"], 0),
            "body stops": ([post(b"Content-Length: 100\r\n", b"ten bytes!")], 0),
            "body drip": (request(post(b"Content-Length: 200\r\n", b"z" * 200))[:-1], 0.02),
        }
        with concurrent.futures.ThreadPoolExecutor(len(cases)) as pool:
            results = {name: pool.submit(drip, *args) for name, args in cases.items()}
            self.assert_still_serving()  # while they hang on
            for name, future in results.items():
                with self.subTest(name):
                    raw, elapsed = future.result()
                    self.assertIn(status_of(raw), (408, CLOSED), raw[:200])
                    self.assertLess(elapsed, 8)

    def test_many_idle_connections(self):
        idle = [socket.create_connection(("127.0.0.1", self.server.port), timeout=15)
                for _ in range(300)]
        try:
            self.assert_still_serving()  # served while they wait
            started = time.time()
            for s in idle:
                self.assertEqual(s.recv(4096), b"")  # closed by the server, no answer
            self.assertLess(time.time() - started, 10)
        finally:
            for s in idle:
                s.close()
        self.assert_still_serving()


if __name__ == "__main__":
    unittest.main(verbosity=2)
