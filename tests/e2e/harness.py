"""A w3svc on a free loopback port with a temporary system root and site, for end-to-end tests.

The programs come from the environment (set by CTest): W3SVC, TARVEX_SO and MBUTIL.
"""
import gzip
import http.client
import os
import re
import shutil
import signal
import socket
import subprocess
import tempfile
import time
import zlib

import brotli
import zstandard

W3SVC = os.environ.get("W3SVC", "")
TARVEX_SO = os.environ.get("TARVEX_SO", "")
MBUTIL = os.environ.get("MBUTIL", "")
SVCCTL = os.environ.get("SVCCTL", "")

# A page well above any minimum size, text that compresses well.
PAGE = ("<!DOCTYPE html>\n<html><head><title>Tarvex test page</title></head><body>\n" +
        "".join("<p>Paragraph %d: the quick brown fox jumps over the lazy dog.</p>\n" % i
                for i in range(400)) + "</body></html>\n").encode()
STYLE = ("body { color: #333; }\n" * 200).encode()
IMAGE = bytes(range(256)) * 64  # served as image/png: never compressed by default

# The filter's configuration as an administrator starts it: activity log on, text compressed.
# (A configuration file replaces the built-in rule list, so it names its rules.)
BASE_CONFIG = 'LogEnabled:"1"\nAllowMIME:"text/*"\n'

CGI_SCRIPTS = {
    # Body without a length: chunked to HTTP/1.1 clients, close-delimited to HTTP/1.0.
    "chunked": "#!/bin/sh\nprintf 'Content-Type: text/html\\r\\n\\r\\n'\n"
               "i=0; while [ $i -lt 200 ]; do echo \"<p>line $i of a chunked page</p>\"; "
               "i=$((i+1)); done\n",
    "length": "#!/bin/sh\nprintf 'Content-Type: text/plain\\r\\nContent-Length: 5\\r\\n"
              "X-Script: yes\\r\\n\\r\\nhello'\n",
    "echo": "#!/bin/sh\nprintf 'Content-Type: text/plain\\n\\n'\n"
            "echo \"method=$REQUEST_METHOD query=$QUERY_STRING length=$CONTENT_LENGTH "
            "info=$PATH_INFO name=$SCRIPT_NAME host=$HTTP_HOST proto=$SERVER_PROTOCOL\"\n"
            "cat\n",
    "status": "#!/bin/sh\nprintf 'Status: 404 Gone Fishing\\nContent-Type: text/plain\\n\\n"
              "nothing here\\n'\n",
    "redirect": "#!/bin/sh\nprintf 'Location: /page.html\\n\\n'\n",
    "nph-raw": "#!/bin/sh\nprintf 'HTTP/1.1 200 OK\\r\\nContent-Type: text/html\\r\\n"
               "X-Nph: yes\\r\\n\\r\\n'\nprintf '<p>written by the program itself</p>%.0s' "
               "$(seq 1 100)\n",
    "control": "#!/bin/sh\nprintf 'Content-Type: text/html\\r\\nCompress-Enabled: 0\\r\\n"
               "Content-Length: 2000\\r\\n\\r\\n'\nhead -c 2000 /dev/zero | tr '\\0' 'a'\n",
    "fail": "#!/bin/sh\nexit 3\n",
    "malformed": "#!/bin/sh\nprintf 'this is not a header\\n\\nbody'\n",
    "hang": "#!/bin/sh\nsleep 60\n",
    "slowbody": "#!/bin/sh\nprintf 'Content-Type: text/plain\\n\\nfirst part\\n'\nsleep 60\n",
}


def read_until_close(sock, stop_at_timeout=False):
    """Everything the server sends until it closes (or, if asked, until the socket times out)."""
    chunks = []
    while True:
        try:
            chunk = sock.recv(65536)
        except socket.timeout:
            if not stop_at_timeout:
                raise
            break
        if not chunk:
            break
        chunks.append(chunk)
    return b"".join(chunks)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def decode(coding, data):
    """A whole coded body decoded by an independent decoder."""
    if coding == "gzip":
        return gzip.decompress(data)
    if coding == "deflate":  # raw RFC 1951 data
        return zlib.decompress(data, -15)
    if coding == "br":
        return brotli.decompress(data)
    if coding == "zstd":
        # A frame coded as it was sent does not state its size: read it as a stream.
        return zstandard.ZstdDecompressor().decompressobj().decompress(data)
    return data


class Decoder:
    """Decodes a coded body piece by piece, as it arrives."""

    def __init__(self, coding):
        if coding == "gzip":
            self.engine = zlib.decompressobj(16 + 15)
        elif coding == "deflate":
            self.engine = zlib.decompressobj(-15)
        elif coding == "br":
            self.engine = brotli.Decompressor()
        elif coding == "zstd":
            self.engine = zstandard.ZstdDecompressor().decompressobj()
        else:
            self.engine = None
        self.coding = coding

    def feed(self, data):
        if self.engine is None:
            return data
        if self.coding == "br":
            return self.engine.process(data)
        return self.engine.decompress(data)


class Server:
    """One running w3svc with its own system root, site and (optionally) the filter."""

    def __init__(self, with_filter=True, filter_config=None, extra_args=(), launch=True):
        self.dir = tempfile.mkdtemp(prefix="w3svc-e2e-")
        self.sysroot = os.path.join(self.dir, "system")
        self.root = os.path.join(self.dir, "site")
        self.cgi = os.path.join(self.root, "cgi-bin")
        self.filter_dir = os.path.join(self.dir, "filter")
        os.makedirs(self.sysroot)
        os.makedirs(os.path.join(self.root, "sub"))
        os.makedirs(self.cgi)
        os.makedirs(self.filter_dir)
        self.write("page.html", PAGE)
        self.write("style.css", STYLE)
        self.write("image.png", IMAGE)
        self.write("small.txt", b"tiny\n")
        self.write("sub/index.html", b"<html>index of sub</html>\n")
        for name, text in CGI_SCRIPTS.items():
            self.add_program(name, text)
        self.env = dict(os.environ, TARVEX_SYSTEM_ROOT=self.sysroot)
        if with_filter:
            self.install_filter(filter_config)
        self.extra_args = list(extra_args)
        self.process = None
        self.port = None
        if launch:
            self.start()

    # -- site and filter -------------------------------------------------------------------
    def write(self, relative, data):
        with open(os.path.join(self.root, relative), "wb") as f:
            f.write(data)

    def add_program(self, name, text):
        """Writes an executable CGI program into cgi-bin."""
        path = os.path.join(self.cgi, name)
        with open(path, "w") as f:
            f.write(text)
        os.chmod(path, 0o755)

    def write_config(self, text):
        """Replaces tarvex.cfg beside the filter library."""
        path = os.path.join(self.filter_dir, "tarvex.cfg")
        with open(path + ".tmp", "w") as f:
            f.write(text)
        os.replace(path + ".tmp", path)

    def install_filter(self, config):
        library = os.path.join(self.filter_dir, "tarvex.so")
        shutil.copy(TARVEX_SO, library)
        self.write_config(config if config is not None else BASE_CONFIG)
        entry = "W3SVC/Filters/Tarvex"
        for args in (["create", entry, "IISFilter"], ["set", entry, "FilterPath", library],
                     ["set", "W3SVC/Filters", "FilterLoadOrder", "Tarvex"]):
            subprocess.run([MBUTIL] + args, env=self.env, check=True, capture_output=True)

    def activity_log(self):
        """Text of every activity log file of the filter."""
        directory = os.path.join(self.filter_dir, "log-tarvex")
        if not os.path.isdir(directory):
            return ""
        text = ""
        for name in sorted(os.listdir(directory)):
            with open(os.path.join(directory, name), errors="replace") as f:
                text += f.read()
        return text

    # -- process ---------------------------------------------------------------------------
    def start(self):
        self.log_path = os.path.join(self.dir, "w3svc.log")
        self.log_file = open(self.log_path, "wb")
        args = [W3SVC, "--bind", "127.0.0.1:0"] + self.common_args()
        self.process = subprocess.Popen(args, env=self.env, stdout=self.log_file,
                                        stderr=subprocess.STDOUT)
        deadline = time.time() + 30
        while time.time() < deadline:
            match = re.search(r"listening on http://127\.0\.0\.1:(\d+)/", self.server_log())
            if match:
                self.port = int(match.group(1))
                return
            if self.process.poll() is not None:
                break
            time.sleep(0.05)
        raise RuntimeError("w3svc did not start:\n" + self.server_log())

    def server_log(self):
        with open(self.log_path, errors="replace") as f:
            return f.read()

    def common_args(self):
        return ["--root", self.root, "--threads", "4", "--cgi-timeout", "2",
                "--header-timeout", "2", "--idle-timeout", "5", "--body-timeout", "2",
                "--drain-timeout", "5"] + self.extra_args

    def stop(self, timeout=30):
        """SIGTERM and wait; returns the exit status."""
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
        try:
            status = self.process.wait(timeout)
        except subprocess.TimeoutExpired:
            self.process.kill()
            status = self.process.wait()
        self.log_file.close()
        return status

    def finish(self):
        """Stops the server and removes its files; an unclean exit (an error found by a
        sanitizer, a crash, a stop that hung) fails with the server's log."""
        status = self.stop() if self.process and self.process.poll() is None else \
            (self.process.returncode if self.process else 0)
        log = self.server_log() if self.process else ""
        self.cleanup()
        if status != 0:
            raise AssertionError("w3svc exited with status %s:\n%s" % (status, log[-4000:]))

    def cleanup(self):
        if self.process and self.process.poll() is None:
            self.stop()
        if self.process:
            self.log_file.close()
        shutil.rmtree(self.dir, ignore_errors=True)

    # -- clients ---------------------------------------------------------------------------
    def connection(self, timeout=10):
        return http.client.HTTPConnection("127.0.0.1", self.port, timeout=timeout)

    def get(self, path, headers=None, method="GET", body=None):
        """One request on a new connection: (response, body bytes as received)."""
        conn = self.connection()
        conn.request(method, path, body=body, headers=headers or {})
        response = conn.getresponse()
        data = response.read()
        conn.close()
        return response, data

    def raw(self, data, timeout=10, shutdown=False):
        """Sends bytes as they are and returns everything until the server closes."""
        with socket.create_connection(("127.0.0.1", self.port), timeout=timeout) as s:
            s.sendall(data)
            if shutdown:
                s.shutdown(socket.SHUT_WR)
            return read_until_close(s, stop_at_timeout=True)

    # The protocols a two-host test runs its cases over (apache_host.ApacheServer adds more).
    PROTOCOLS = ("http1",)

    def base(self, protocol):
        """curl arguments and the URL base for a protocol of PROTOCOLS."""
        assert protocol == "http1", protocol
        return ["--http1.1"], "http://127.0.0.1:%d" % self.port

    def curl(self, *args):
        result = subprocess.run(["curl", "-s", "--max-time", "20"] + list(args),
                                capture_output=True, check=False)
        return result
