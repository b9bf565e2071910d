"""w3svc without filters, through real clients: static files, CGI, bad requests, the access log."""
import os
import re
import socket
import subprocess
import time
import unittest

import harness
from bigbody import program
from harness import PAGE, Server


def status_of(raw):
    match = re.match(rb"HTTP/1\.1 (\d{3}) ", raw)
    return int(match.group(1)) if match else None


class StaticFileTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.server = Server(with_filter=False)

    @classmethod
    def tearDownClass(cls):
        cls.server.finish()

    def test_get_and_head_carry_type_length_and_validators(self):
        response, body = self.server.get("/page.html")
        self.assertEqual(response.status, 200)
        self.assertEqual(body, PAGE)
        self.assertEqual(response.getheader("Content-Type"), "text/html")
        self.assertEqual(int(response.getheader("Content-Length")), len(PAGE))
        self.assertTrue(response.getheader("ETag").startswith('"'))
        self.assertIsNotNone(response.getheader("Last-Modified"))
        head, head_body = self.server.get("/page.html", method="HEAD")
        self.assertEqual(head.status, 200)
        self.assertEqual(head_body, b"")
        self.assertEqual(head.getheader("Content-Length"), str(len(PAGE)))
        self.assertEqual(head.getheader("ETag"), response.getheader("ETag"))

    def test_conditional_requests_give_304(self):
        first, _ = self.server.get("/style.css")
        for headers in ({"If-None-Match": first.getheader("ETag")},
                        {"If-Modified-Since": first.getheader("Last-Modified")}):
            response, body = self.server.get("/style.css", headers=headers)
            self.assertEqual(response.status, 304, headers)
            self.assertEqual(body, b"")
        # curl's own conditional request agrees.
        result = self.server.curl("-o", "/dev/null", "-w", "%{http_code}", "-z",
                                  first.getheader("Last-Modified"),
                                  "http://127.0.0.1:%d/style.css" % self.server.port)
        self.assertEqual(result.stdout, b"304")

    def test_byte_ranges(self):
        response, body = self.server.get("/page.html", headers={"Range": "bytes=10-19"})
        self.assertEqual(response.status, 206)
        self.assertEqual(body, PAGE[10:20])
        self.assertEqual(response.getheader("Content-Range"), "bytes 10-19/%d" % len(PAGE))
        response, _ = self.server.get("/page.html", headers={"Range": "bytes=999999-"})
        self.assertEqual(response.status, 416)
        self.assertEqual(response.getheader("Content-Range"), "bytes */%d" % len(PAGE))

    def test_directories_and_methods(self):
        response, _ = self.server.get("/sub")
        self.assertEqual(response.status, 301)
        self.assertEqual(response.getheader("Location"), "/sub/")
        response, body = self.server.get("/sub/")
        self.assertEqual((response.status, body), (200, b"<html>index of sub</html>\n"))
        response, _ = self.server.get("/page.html", method="POST", body=b"x")
        self.assertEqual(response.status, 405)
        self.assertEqual(response.getheader("Allow"), "GET, HEAD")
        response, _ = self.server.get("/page.html", method="BREW")
        self.assertEqual(response.status, 501)
        response, _ = self.server.get("/nothing.html")
        self.assertEqual(response.status, 404)

    def test_no_url_leaves_the_document_root(self):
        os.symlink("/etc/passwd", os.path.join(self.server.root, "passwd-link"))
        for target in (b"/../../../../etc/passwd", b"/%2e%2e/%2e%2e/%2e%2e/etc/passwd",
                       b"/sub/..%2f..%2f..%2fetc/passwd", b"/passwd-link",
                       b"/page.html%00.txt", b"/sub/%2E%2e/%2e./etc/passwd",
                       b"/cgi-bin/../../../etc/passwd", b"/cgi-bin/%2e%2e/page.html"):
            raw = self.server.raw(b"GET " + target + b" HTTP/1.1\r\nHost: x\r\n"
                                  b"Connection: close\r\n\r\n")
            self.assertIn(status_of(raw), (400, 403, 404), target)
            self.assertNotIn(b"root:", raw, target)

    def test_kept_alive_connection_serves_several_requests(self):
        conn = self.server.connection()
        for path in ("/small.txt", "/style.css", "/small.txt"):
            conn.request("GET", path)
            response = conn.getresponse()
            response.read()
            self.assertEqual(response.status, 200)
            self.assertFalse(response.will_close)
        sock = conn.sock
        conn.request("GET", "/page.html")
        conn.getresponse().read()
        self.assertIs(conn.sock, sock)  # no reconnect happened
        conn.close()

    def test_large_files_arrive_whole_also_to_slow_readers(self):
        # Large files leave from the kernel (no filter takes their bytes): every byte, ranges,
        # the kept-alive connection after them, and a reader slower than the socket's buffers.
        big = bytes((i * 7 + i // 251) % 256 for i in range(3 * 1024 * 1024 + 123))
        self.server.write("big.bin", big)
        response, body = self.server.get("/big.bin")
        self.assertEqual((response.status, body), (200, big))
        response, body = self.server.get("/big.bin", headers={"Range": "bytes=40000-2999999"})
        self.assertEqual((response.status, body), (206, big[40000:3000000]))
        conn = self.server.connection()
        for path, expected in (("/big.bin", big), ("/small.txt", b"tiny\n"), ("/big.bin", big)):
            conn.request("GET", path)
            response = conn.getresponse()
            self.assertEqual(response.read(), expected, path)
            self.assertFalse(response.will_close)
        conn.close()
        with socket.create_connection(("127.0.0.1", self.server.port), timeout=20) as s:
            s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 8192)
            s.sendall(b"GET /big.bin HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n")
            time.sleep(1)  # the server meets a full socket and must wait for room
            raw = harness.read_until_close(s)
        self.assertEqual(raw.split(b"\r\n\r\n", 1)[1], big)

    def test_http10_closes_unless_asked_to_keep_alive(self):
        raw = self.server.raw(b"GET /small.txt HTTP/1.0\r\n\r\n")
        self.assertEqual(status_of(raw), 200)
        self.assertTrue(raw.endswith(b"tiny\n"))
        with socket.create_connection(("127.0.0.1", self.server.port), timeout=5) as s:
            s.sendall(b"GET /small.txt HTTP/1.0\r\nConnection: keep-alive\r\n\r\n")
            first = b""
            while not first.endswith(b"tiny\n"):
                first += s.recv(4096)
            self.assertIn(b"Connection: keep-alive\r\n", first)
            s.sendall(b"GET /small.txt HTTP/1.0\r\n\r\n")
            second = harness.read_until_close(s)
            self.assertEqual(status_of(second), 200)


class BadRequestTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.server = Server(with_filter=False, extra_args=["--max-uri", "1000",
                                                           "--max-header", "4096",
                                                           "--max-body", "1000"])

    @classmethod
    def tearDownClass(cls):
        cls.server.finish()

    def test_each_bad_request_gets_its_status_and_the_connection_closes(self):
        cases = [
            ("malformed header line", b"GET / HTTP/1.1\r\nHost: x\r\nno colon here\r\n\r\n", 400),
            ("missing host", b"GET / HTTP/1.1\r\n\r\n", 400),
            ("garbage", b"\x01\x02\x03 nonsense\r\n\r\n", 400),
            ("uri too long", b"GET /" + b"a" * 2000 + b" HTTP/1.1\r\nHost: x\r\n\r\n", 414),
            ("headers too large",
             b"GET / HTTP/1.1\r\nHost: x\r\nX-Big: " + b"b" * 5000 + b"\r\n\r\n", 431),
            ("body too large", b"POST /cgi-bin/echo HTTP/1.1\r\nHost: x\r\n"
             b"Content-Length: 5000\r\n\r\n" + b"c" * 5000, 413),
            ("chunked body too large", b"POST /cgi-bin/echo HTTP/1.1\r\nHost: x\r\n"
             b"Transfer-Encoding: chunked\r\n\r\n1388\r\n" + b"c" * 5000 + b"\r\n0\r\n\r\n", 413),
            ("unknown transfer coding", b"POST /cgi-bin/echo HTTP/1.1\r\nHost: x\r\n"
             b"Transfer-Encoding: gzip, chunked\r\n\r\n0\r\n\r\n", 501),
            ("unknown expectation", b"GET / HTTP/1.1\r\nHost: x\r\nExpect: magic\r\n\r\n", 417),
        ]
        for name, request, status in cases:
            with self.subTest(name):
                raw = self.server.raw(request, timeout=10)
                self.assertEqual(status_of(raw), status, raw[:200])
                head, _, body = raw.partition(b"\r\n\r\n")
                self.assertIn(b"Connection: close", head)
                self.assertLess(len(body), 300)
                self.assertIn(str(status).encode(), body)

    def test_slow_client_gets_408(self):
        started = time.time()
        raw = self.server.raw(b"GET / HTTP/1.1\r\nHost: x\r\n", timeout=10)
        self.assertEqual(status_of(raw), 408)
        self.assertLess(time.time() - started, 8)

    def test_silent_connection_is_closed_without_answer(self):
        self.assertEqual(self.server.raw(b"", timeout=10), b"")


class IdleTimeoutTest(unittest.TestCase):
    """The wait for a kept-alive connection's next request is bounded; a busy one stays open."""

    @classmethod
    def setUpClass(cls):
        # The idle time-out below the header one: the first wait is the longer.
        cls.server = Server(with_filter=False,
                            extra_args=("--header-timeout", "4", "--idle-timeout", "1"))

    @classmethod
    def tearDownClass(cls):
        cls.server.finish()

    def request(self, s):
        s.sendall(b"GET /small.txt HTTP/1.1\r\nHost: x\r\n\r\n")
        got = b""
        while not got.endswith(b"tiny\n"):
            chunk = s.recv(4096)
            self.assertTrue(chunk, "the connection closed while in use")
            got += chunk

    def test_idle_connection_closes_after_the_idle_time_out(self):
        with socket.create_connection(("127.0.0.1", self.server.port), timeout=10) as s:
            self.request(s)
            started = time.time()
            self.assertEqual(s.recv(4096), b"")
            self.assertLess(time.time() - started, 3)

    def test_connection_in_use_outlives_many_idle_time_outs(self):
        with socket.create_connection(("127.0.0.1", self.server.port), timeout=10) as s:
            for _ in range(8):
                self.request(s)
                time.sleep(0.6)


class SendTimeoutTest(unittest.TestCase):
    """A client that stops reading is given up after the send time-out, on both ways out: a
    program's answer (written from memory) and a large file (sent by the kernel)."""

    SIZE = 64 << 20  # far more than the sockets' buffers hold

    @classmethod
    def setUpClass(cls):
        cls.server = Server(extra_args=("--send-timeout", "1"))
        cls.server.write("noise.bin", os.urandom(cls.SIZE))
        cls.server.add_program("flood", program(cls.SIZE))

    @classmethod
    def tearDownClass(cls):
        cls.server.finish()

    def test_reader_that_stops_is_given_up_and_others_are_served(self):
        stalled = []
        for path in ("/cgi-bin/flood", "/noise.bin"):
            s = socket.create_connection(("127.0.0.1", self.server.port), timeout=20)
            s.sendall(b"GET %s HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n"
                      % path.encode())
            stalled.append((path, s))
        time.sleep(4)  # nothing is read, well past the time-out
        response, body = self.server.get("/small.txt")
        self.assertEqual((response.status, body), (200, b"tiny\n"))
        for path, s in stalled:
            with s:
                raw = harness.read_until_close(s)
            self.assertEqual(status_of(raw), 200, path)
            # The server closed the connection before the whole answer had left.
            self.assertLess(len(raw), self.SIZE, path)


class CgiTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.server = Server(with_filter=False)

    @classmethod
    def tearDownClass(cls):
        cls.server.finish()

    def children(self):
        pid = self.server.process.pid
        out = subprocess.run(["ps", "-o", "pid=,stat=,args=", "--ppid", str(pid)],
                             capture_output=True, text=True).stdout
        return [line for line in out.splitlines() if line.strip()]

    def test_environment_and_body(self):
        response, body = self.server.get("/cgi-bin/echo/extra/path?a=1&b=2", method="POST",
                                         body=b"posted data")
        self.assertEqual(response.status, 200)
        text = body.decode()
        for expected in ("method=POST", "query=a=1&b=2", "length=11", "info=/extra/path",
                         "name=/cgi-bin/echo", "host=127.0.0.1:%d" % self.server.port,
                         "proto=HTTP/1.1", "posted data"):
            self.assertIn(expected, text)

    def test_status_location_and_length_headers(self):
        response, body = self.server.get("/cgi-bin/status")
        self.assertEqual((response.status, response.reason), (404, "Not Found"))
        self.assertEqual(body, b"nothing here\n")
        response, _ = self.server.get("/cgi-bin/redirect")
        self.assertEqual(response.status, 302)
        self.assertEqual(response.getheader("Location"), "/page.html")
        response, body = self.server.get("/cgi-bin/length")
        self.assertEqual(response.getheader("Content-Length"), "5")
        self.assertIsNone(response.getheader("Transfer-Encoding"))
        self.assertEqual(response.getheader("X-Script"), "yes")
        self.assertEqual(body, b"hello")

    def test_body_without_length_is_chunked_for_11_and_close_delimited_for_10(self):
        raw = self.server.raw(b"GET /cgi-bin/chunked HTTP/1.1\r\nHost: x\r\n"
                              b"Connection: close\r\n\r\n")
        head, _, body = raw.partition(b"\r\n\r\n")
        self.assertIn(b"Transfer-Encoding: chunked", head)
        self.assertTrue(body.endswith(b"\r\n0\r\n\r\n"))
        response, data = self.server.get("/cgi-bin/chunked")  # http.client dechunks
        self.assertEqual(data.count(b"</p>"), 200)
        raw10 = self.server.raw(b"GET /cgi-bin/chunked HTTP/1.0\r\n\r\n")
        head10, _, body10 = raw10.partition(b"\r\n\r\n")
        self.assertNotIn(b"Transfer-Encoding", head10)
        self.assertIn(b"Connection: close", head10)
        self.assertEqual(body10, data)

    def test_nph_program_writes_its_own_response(self):
        raw = self.server.raw(b"GET /cgi-bin/nph-raw HTTP/1.1\r\nHost: x\r\n\r\n")
        self.assertTrue(raw.startswith(b"HTTP/1.1 200 OK\r\nContent-Type: text/html\r\n"
                                       b"X-Nph: yes\r\n\r\n<p>"))
        self.assertNotIn(b"Server: w3svc", raw)

    def test_expect_100_continue(self):
        with socket.create_connection(("127.0.0.1", self.server.port), timeout=5) as s:
            s.sendall(b"POST /cgi-bin/echo HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\n"
                      b"Expect: 100-continue\r\nConnection: close\r\n\r\n")
            interim = s.recv(4096)
            self.assertEqual(interim, b"HTTP/1.1 100 Continue\r\n\r\n")
            s.sendall(b"12345")
            rest = harness.read_until_close(s)
        self.assertEqual(status_of(rest), 200)
        self.assertIn(b"12345", rest)
        # curl sends the expectation for larger bodies by itself.
        result = self.server.curl("-H", "Expect: 100-continue", "--data-binary", "x" * 2000,
                                  "-w", "%{http_code}",
                                  "http://127.0.0.1:%d/cgi-bin/echo" % self.server.port)
        self.assertTrue(result.stdout.endswith(b"200"))

    def test_failing_malformed_and_hanging_programs(self):
        for script, status in (("fail", 502), ("malformed", 502), ("hang", 504)):
            with self.subTest(script):
                started = time.time()
                response, _ = self.server.get("/cgi-bin/" + script)
                self.assertEqual(response.status, status)
                self.assertLess(time.time() - started, 10)
        # A program silent in the middle of its body is cut off, the connection closed.
        raw = self.server.raw(b"GET /cgi-bin/slowbody HTTP/1.1\r\nHost: x\r\n\r\n", timeout=15)
        self.assertIn(b"first part", raw)
        self.assertFalse(raw.endswith(b"0\r\n\r\n"))
        deadline = time.time() + 5
        while self.children() and time.time() < deadline:
            time.sleep(0.1)
        self.assertEqual(self.children(), [])  # every program was reaped

    def test_missing_and_unrunnable_programs(self):
        response, _ = self.server.get("/cgi-bin/none")
        self.assertEqual(response.status, 404)
        path = os.path.join(self.server.cgi, "plain")
        with open(path, "w") as f:
            f.write("not a program")
        response, _ = self.server.get("/cgi-bin/plain")
        self.assertEqual(response.status, 403)


class LifecycleTest(unittest.TestCase):
    def test_access_log_and_graceful_stop(self):
        server = Server(with_filter=False)
        try:
            server.add_program("slow",
                               "#!/bin/sh\nsleep 1\nprintf 'Content-Type: text/plain\\n\\ndone'\n")
            server.get("/page.html", headers={"User-Agent": "e2e test", "Referer": "http://r/"})
            conn = server.connection()
            conn.request("GET", "/cgi-bin/slow")
            time.sleep(0.3)
            server.process.send_signal(15)  # while the request is in progress
            response = conn.getresponse()
            self.assertEqual((response.status, response.read()), (200, b"done"))
            self.assertEqual(server.process.wait(20), 0)
            with self.assertRaises(OSError):
                socket.create_connection(("127.0.0.1", server.port), timeout=2).close()
            directory = os.path.join(server.sysroot, "logs", "w3svc")
            files = os.listdir(directory)
            self.assertEqual(len(files), 1)
            self.assertRegex(files[0], r"^ex\d{6}\.log$")
            with open(os.path.join(directory, files[0])) as f:
                log = f.read()
            self.assertIn("#Fields: date time s-ip cs-method cs-uri-stem", log)
            self.assertRegex(log, r"\d{4}-\d\d-\d\d \d\d:\d\d:\d\d 127\.0\.0\.1 GET /page\.html - "
                             r"\d+ 127\.0\.0\.1 HTTP/1\.1 e2e\+test http://r/ 200 \d+ \d+ \d+\n")
            self.assertIn("GET /cgi-bin/slow", log)
        finally:
            server.cleanup()


if __name__ == "__main__":
    unittest.main(verbosity=2)
