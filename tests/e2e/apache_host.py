"""Apache httpd with mod_tarvex on free loopback ports, for end-to-end tests: the same site,
programs and filter directory as harness.Server, served by Debian's apache2 binary with a
configuration written below the test's temporary directory (apache/write-conf).

The programs come from the environment (set by CTest): MOD_TARVEX and TARVEX_SO, and
APACHE_WRITE_CONF for the configuration writer.
"""
import atexit
import os
import shutil
import signal
import socket
import subprocess
import tempfile
import time

import harness

MOD_TARVEX = os.environ.get("MOD_TARVEX", "")
WRITE_CONF = os.environ.get("APACHE_WRITE_CONF", "")
# Set by CTest in a sanitizer build: the libraries to preload into the uninstrumented apache2.
SANITIZER_PRELOAD = os.environ.get("APACHE_SANITIZER_PRELOAD", "")

_certificate = None


def certificate():
    """A self-signed certificate for 127.0.0.1, made once per test program."""
    global _certificate
    if _certificate is None:
        directory = tempfile.mkdtemp(prefix="apache-e2e-cert-")
        atexit.register(shutil.rmtree, directory, True)
        cert = os.path.join(directory, "cert.pem")
        key = os.path.join(directory, "key.pem")
        subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2",
                        "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1",
                        "-keyout", key, "-out", cert], check=True, capture_output=True)
        _certificate = (cert, key)
    return _certificate


class ApacheServer(harness.Server):
    """One running apache2 (one child process) with mod_tarvex and the filter."""

    PROTOCOLS = ("http1", "h2", "h2c")

    def __init__(self, filter_config=None, with_filter=True, threads=16, launch=True,
                 includes=(), deflate=None):
        self.with_module = with_filter
        self.deflate = deflate
        self.threads = threads
        self.includes = list(includes)
        super().__init__(with_filter=with_filter, filter_config=filter_config, launch=False)
        self.https_port = None
        self.conf = None
        if launch:
            self.start()

    def install_filter(self, config):
        # Apache is told of the library by TarvexFilter, not by the metabase.
        library = os.path.join(self.filter_dir, "tarvex.so")
        subprocess.run(["cp", harness.TARVEX_SO, library], check=True)
        self.write_config(config if config is not None else harness.BASE_CONFIG)

    def start(self):
        self.port = harness.free_port()
        self.https_port = harness.free_port()
        cert, key = certificate()
        args = [WRITE_CONF, "--dir", os.path.join(self.dir, "apache"), "--site", self.root,
                "--cgi-bin", self.cgi, "--http", "127.0.0.1:%d" % self.port,
                "--https", "127.0.0.1:%d" % self.https_port, "--cert", cert, "--key", key,
                "--threads", str(self.threads)]
        for pattern in self.includes:
            args += ["--include", pattern]
        if self.deflate is not None:
            args += ["--deflate", str(self.deflate)]
        if self.with_module:
            args += ["--module", MOD_TARVEX, "--filter", os.path.join(self.filter_dir, "tarvex.so")]
        self.conf = subprocess.run(args, check=True, capture_output=True,
                                   text=True).stdout.strip()
        self.log_path = os.path.join(self.dir, "apache", "logs", "error.log")
        if os.geteuid() == 0:  # the children serve as www-data
            subprocess.run(["chown", "-R", "www-data:", self.dir], check=True)
        env = dict(self.env)
        if SANITIZER_PRELOAD:
            env["LD_PRELOAD"] = SANITIZER_PRELOAD
            # Apache frees its pools, not every block, at exit.
            env["ASAN_OPTIONS"] = "detect_leaks=0"
        self.output_path = os.path.join(self.dir, "apache2.out")
        self.log_file = open(self.output_path, "wb")
        self.process = subprocess.Popen(["apache2", "-f", self.conf, "-DFOREGROUND"], env=env,
                                        stdout=self.log_file, stderr=subprocess.STDOUT)
        deadline = time.time() + 30
        while time.time() < deadline:
            if self.process.poll() is not None:
                break
            if all(self._accepts(port) for port in (self.port, self.https_port)) and \
                    (not (self.with_module or self.includes) or
                     "filter tarvex loaded" in self.server_log()):
                return
            time.sleep(0.05)
        log = self.server_log()
        self.stop()  # a server that came up halfway must not outlive the test
        raise RuntimeError("apache2 did not start:\n" + log)

    @staticmethod
    def _accepts(port):
        try:
            with socket.create_connection(("127.0.0.1", port), timeout=1):
                return True
        except OSError:
            return False

    def write_config(self, text):
        super().write_config(text)
        if os.geteuid() == 0 and getattr(self, "process", None):
            subprocess.run(["chown", "-R", "www-data:", self.filter_dir], check=True)

    def server_log(self):
        text = ""
        for path in (getattr(self, "output_path", None), getattr(self, "log_path", None)):
            if path and os.path.exists(path):
                with open(path, errors="replace") as f:
                    text += f.read()
        return text

    def graceful(self):
        """Apache's graceful restart: old children finish their requests, new ones start."""
        self.process.send_signal(signal.SIGUSR1)

    def finish(self):
        """Stops the server; a child that crashed or a sanitizer finding fails the test."""
        status = self.stop() if self.process.poll() is None else self.process.returncode
        log = self.server_log()
        self.cleanup()
        bad = [line for line in log.splitlines()
               if "exit signal" in line or "AddressSanitizer" in line or "runtime error" in line]
        if status != 0 or bad:
            raise AssertionError("apache2 exited with status %s:\n%s" % (status, log[-4000:]))

    # -- clients ---------------------------------------------------------------------------
    def base(self, protocol):
        """curl arguments and the URL base for a protocol: http1, h2 (TLS) or h2c."""
        if protocol == "h2":
            return ["-k", "--http2"], "https://127.0.0.1:%d" % self.https_port
        if protocol == "h2c":
            return ["--http2-prior-knowledge"], "http://127.0.0.1:%d" % self.port
        return ["--http1.1"], "http://127.0.0.1:%d" % self.port
