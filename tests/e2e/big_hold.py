"""Opt-in (not run by make test: minutes and gigabytes): program answers of hundreds of megabytes
and of more than 2 GB through w3svc and the filter, with the filter's default MaxFileSize and
with MaxFileSize 0 (the hold's 64 MB ceiling). Prints per answer the coding the client got, the
bytes it decoded (all checked against the program's output), the time and the server's memory.

    W3SVC=build/w3svc/w3svc TARVEX_SO=build/filter/tarvex.so MBUTIL=build/platform/mbutil \\
        python3 tests/e2e/big_hold.py [MEGABYTES ...]       # default: 300 2200
Exits non-zero when a body is wrong or incomplete, or the peak RSS passes 400 MB.
"""
import sys
import time

from bigbody import fetch, memory_kb, program
from harness import BASE_CONFIG, Server

PEAK_LIMIT_KB = 400 << 10


def main():
    sizes = [int(a) for a in sys.argv[1:]] or [300, 2200]
    failed = False
    print("%-22s %8s %7s %14s %5s %8s %10s %10s" % ("config", "MB", "coding", "bytes", "ok",
                                                    "seconds", "RSS kB", "peak kB"))
    for label, config in (("default MaxFileSize", BASE_CONFIG),
                          ("MaxFileSize 0", BASE_CONFIG + 'MaxFileSize:"0"\n')):
        server = Server(filter_config=config, extra_args=["--cgi-timeout", "30"])
        try:
            for megabytes in sizes:
                name = "big%d" % megabytes
                server.add_program(name, program(megabytes << 20))
                start = time.monotonic()
                head, body, complete = fetch(server.port, "/cgi-bin/" + name, timeout=60)
                seconds = time.monotonic() - start
                rss, peak = memory_kb(server.process.pid)
                coding = "gzip" if "Content-Encoding: gzip" in head else "none"
                ok = complete and body.good and body.count == megabytes << 20
                failed = failed or not ok or peak > PEAK_LIMIT_KB
                print("%-22s %8d %7s %14d %5s %8.1f %10d %10d" % (
                    label, megabytes, coding, body.count, ok, seconds, rss, peak))
                sys.stdout.flush()
        finally:
            server.finish()
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
