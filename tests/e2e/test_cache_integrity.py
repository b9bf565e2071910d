"""w3svc with the filter's response cache, tried the way an application can trip it: every client
receives exactly the body that was produced for its own request, whatever validators the
application sends, and a body that comes again is answered from the cache wherever it comes
from."""
import os
import threading
import time
import unittest

from harness import BASE_CONFIG, PAGE, Server, decode

# A page of each user's own (by Cookie), all of one length, under one Last-Modified, or under one
# strong ETag and chunked, with lengths that differ.
PER_USER = r'''#!/usr/bin/env python3
import os, sys
user = os.environ.get("HTTP_COOKIE", "user=nobody").split("=", 1)[1]
mode = os.environ.get("QUERY_STRING", "")
body = ("<html><body><h1>Account of %s</h1>" % user.ljust(12, ".") +
        "<p>private statement line for the account holder</p>" * 300)
if mode == "chunked":
    body += "<p>%s</p>" % ("x" * len(user) * 37)
head = "Content-Type: text/html\r\n"
if mode == "chunked":
    head += 'ETag: "one-tag-for-all"\r\n'
else:
    head += "Last-Modified: Tue, 15 Dec 2026 10:00:00 GMT\r\nContent-Length: %d\r\n" % len(body)
sys.stdout.write(head + "\r\n" + body)
'''

# A counter that every call raises, under one strong ETag and length.
COUNTER = r'''#!/usr/bin/env python3
import fcntl, os, sys
path = os.path.join(os.environ["DOCUMENT_ROOT"], "counter")
with open(path, "a+") as f:
    fcntl.flock(f, fcntl.LOCK_EX)
    f.seek(0)
    n = int(f.read() or "0") + 1
    f.seek(0); f.truncate(); f.write(str(n))
body = "<p>call number %06d</p>" % n + "<p>the same text every time</p>" * 200
sys.stdout.write('Content-Type: text/html\r\nETag: "counter"\r\nContent-Length: %d\r\n\r\n%s'
                 % (len(body), body))
'''

# The same answer every time, without any validator.
REPEATED = r'''#!/usr/bin/env python3
import sys
sys.stdout.write("Content-Type: text/html\r\n\r\n" + "<p>an answer that repeats</p>" * 400)
'''

# A page that names the host it was asked for.
BY_HOST = r'''#!/usr/bin/env python3
import os, sys
body = "<p>site %s</p>" % os.environ.get("HTTP_HOST", "")[-12:] + "<p>welcome</p>" * 300
sys.stdout.write("Content-Type: text/html\r\nContent-Length: %d\r\n"
                 "Last-Modified: Tue, 15 Dec 2026 10:00:00 GMT\r\n\r\n%s" % (len(body), body))
'''


class CacheIntegrityTest(unittest.TestCase):
    def setUp(self):
        self.server = Server(filter_config=BASE_CONFIG)
        for name, text in (("peruser", PER_USER), ("counter", COUNTER), ("repeated", REPEATED),
                           ("byhost", BY_HOST)):
            self.server.add_program(name, text)

    def tearDown(self):
        self.server.finish()

    def gzip_get(self, path, **headers):
        headers.setdefault("Accept-Encoding", "gzip")
        response, body = self.server.get(path, headers=headers)
        self.assertEqual(response.status, 200)
        self.assertEqual(response.getheader("Content-Encoding"), "gzip")
        return decode("gzip", body)

    def plain_get(self, path, **headers):
        response, body = self.server.get(path, headers=dict(headers, **{"Accept-Encoding": ""}))
        self.assertIsNone(response.getheader("Content-Encoding"))
        return body

    def cached_lines(self, url):
        time.sleep(0.3)  # the filter writes its line after the response went out
        return [line for line in self.server.activity_log().splitlines()
                if line.endswith(" " + url) and ":Cached]" in line]

    def test_each_user_gets_their_own_page_under_one_validator(self):
        for mode in ("", "chunked"):
            url = "/cgi-bin/peruser" + ("?" + mode if mode else "")
            with self.subTest(mode or "Last-Modified and Content-Length"):
                for _ in range(2):
                    for user in ("alice", "bob", "carol", "mallory"):
                        cookie = {"Cookie": "user=" + user}
                        got = self.gzip_get(url, **cookie)
                        self.assertEqual(got, self.plain_get(url, **cookie))
                        self.assertIn(("Account of " + user).encode(), got)
                # The second round of each user is a hit on that user's own page.
                self.assertEqual(len(self.cached_lines(url)), 4)

    def test_four_clients_at_once_each_get_their_own_body(self):
        failures = []

        def client(user):
            for _ in range(10):
                cookie = {"Cookie": "user=" + user}
                try:
                    got = self.gzip_get("/cgi-bin/peruser", **cookie)
                    if ("Account of " + user).encode() not in got:
                        failures.append((user, got[:60]))
                except Exception as error:  # noqa: BLE001 - reported below
                    failures.append((user, repr(error)))

        threads = [threading.Thread(target=client, args=("user%d" % i,)) for i in range(4)]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join()
        self.assertEqual(failures, [])

    def test_a_counter_is_never_answered_with_an_earlier_call(self):
        for expected in range(1, 4):
            got = self.gzip_get("/cgi-bin/counter")
            self.assertIn(b"call number %06d" % expected, got)

    def test_a_repeated_answer_without_validators_is_a_hit(self):
        first = self.gzip_get("/cgi-bin/repeated")
        second = self.gzip_get("/cgi-bin/repeated")
        self.assertEqual(first, second)
        self.assertEqual(first, self.plain_get("/cgi-bin/repeated"))
        self.assertEqual(len(self.cached_lines("/cgi-bin/repeated")), 1)

    def test_a_file_rewritten_in_place_with_its_time_restored_is_sent_new(self):
        path = os.path.join(self.server.root, "page.html")
        stamp = os.stat(path)
        self.assertEqual(self.gzip_get("/page.html"), PAGE)
        changed = PAGE.replace(b"quick brown fox", b"quick green fox")
        self.assertEqual(len(changed), len(PAGE))
        with open(path, "r+b") as f:
            f.write(changed)
        os.utime(path, ns=(stamp.st_atime_ns, stamp.st_mtime_ns))
        for coding in ("gzip", "deflate"):
            response, body = self.server.get("/page.html", headers={"Accept-Encoding": coding})
            self.assertEqual(decode(coding, body), changed, coding)
        self.assertEqual(self.plain_get("/page.html"), changed)

    def test_hosts_too_long_to_read_never_share_a_page(self):
        stem = "h" * 1100
        for suffix in ("one.example", "two.example", "one.example"):
            host = stem + suffix
            got = self.gzip_get("/cgi-bin/byhost", Host=host)
            self.assertEqual(got, self.plain_get("/cgi-bin/byhost", Host=host))
            self.assertIn(("site " + host[-12:]).encode(), got)


if __name__ == "__main__":
    unittest.main()
