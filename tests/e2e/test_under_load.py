"""w3svc with the filter on one worker thread kept busy compressing: a stop answers every request
already received, and a busy loop still serves a new connection."""
import concurrent.futures
import random
import re
import socket
import time
import unittest

import harness
from harness import BASE_CONFIG, Server, decode

# About 300 KB of words in no order, so that each response costs the level-9 coder real work.
_rng = random.Random(16)
_WORDS = "server request window header stream buffer client answer filter level".split()
BIG = " ".join(_rng.choice(_WORDS) + str(_rng.randrange(1000)) for _ in range(33000)).encode()

# The response cache is off: it would answer every request after the first without work.
CONFIG = BASE_CONFIG + 'CompressorLevel:"9"\nCacheSize:"0"\n'
REQUEST = b"GET /big.html HTTP/1.1\r\nHost: x\r\nAccept-Encoding: gzip\r\n"


def connect(port):
    return socket.create_connection(("127.0.0.1", port), timeout=30)


def split_response(data):
    """(status, head text, body, what follows) of the response at the start of data."""
    head, _, rest = data.partition(b"\r\n\r\n")
    head = head.decode("latin-1")
    length = int(re.search(r"\r\nContent-Length: (\d+)", head).group(1))
    return int(head[9:12]), head, rest[:length], rest[length:]


def start_busy_server():
    server = Server(filter_config=CONFIG,
                    extra_args=["--threads", "1", "--drain-timeout", "60"], launch=False)
    server.write("big.html", BIG)
    server.start()
    return server


class StopUnderLoadTest(unittest.TestCase):
    def test_stop_answers_every_request_received_and_closes_idle_connections(self):
        server = start_busy_server()
        idle, busy = [], []
        try:
            # Kept-alive connections between requests, and connections that never sent a byte.
            for _ in range(4):
                s = connect(server.port)
                s.sendall(b"GET /small.txt HTTP/1.1\r\nHost: x\r\n\r\n")
                data = b""
                while not data.endswith(b"tiny\n"):
                    data += s.recv(4096)
                idle.append(s)
            idle += [connect(server.port) for _ in range(6)]
            # Requests that queue behind each other on the one busy thread.
            for _ in range(12):
                s = connect(server.port)
                s.sendall(REQUEST + b"\r\n")
                busy.append(s)
            time.sleep(0.1)
            server.process.send_signal(15)

            def answer(sock):
                return harness.read_until_close(sock)
            with concurrent.futures.ThreadPoolExecutor(len(busy)) as pool:
                answers = list(pool.map(answer, busy))
            announced = 0
            for data in answers:  # each read to the server's close
                status, head, body, rest = split_response(data)
                self.assertEqual(status, 200)
                self.assertEqual(decode("gzip", body), BIG)
                self.assertEqual(rest, b"")
                announced += "Connection: close\r\n" in head
            # Those still waiting when the stop came say that the connection ends.
            self.assertGreaterEqual(announced, len(busy) // 2)
            for s in idle:
                self.assertEqual(s.recv(4096), b"")  # an orderly close, not a reset
            self.assertEqual(server.process.wait(60), 0)
        finally:
            for s in idle + busy:
                s.close()
            server.cleanup()


class FairnessTest(unittest.TestCase):
    def test_new_connection_is_served_while_pipelined_requests_keep_the_loop_busy(self):
        server = start_busy_server()
        try:
            count = 16
            hog = connect(server.port)
            hog.sendall((REQUEST + b"\r\n") * count)
            answered = []  # responses the pipelining connection has received so far

            def read_hog():
                data = b""
                while len(answered) < count:
                    chunk = hog.recv(1 << 20)
                    if not chunk:
                        break
                    data += chunk
                    while b"\r\n\r\n" in data:
                        head = data.partition(b"\r\n\r\n")[0]
                        length = int(re.search(rb"Content-Length: (\d+)", head).group(1))
                        if len(data) < len(head) + 4 + length:
                            break
                        data = data[len(head) + 4 + length:]
                        answered.append(time.time())
            with concurrent.futures.ThreadPoolExecutor(1) as pool:
                reader = pool.submit(read_hog)
                while not answered:
                    time.sleep(0.01)
                with connect(server.port) as s:
                    s.sendall(b"GET /small.txt HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n")
                    reply = harness.read_until_close(s)
                served_before = len(answered)
                reader.result(timeout=120)
            self.assertTrue(reply.endswith(b"tiny\n"), reply[:100])
            self.assertEqual(len(answered), count)
            # Served between the pipelined responses, not after all of them.
            self.assertLess(served_before, count // 2)
        finally:
            hog.close()
            server.finish()


if __name__ == "__main__":
    unittest.main(verbosity=2)
