#!/usr/bin/env python3
"""Memory and time of downloads of the app folder's files, each figure beside a baseline server.

  readers    200 clients ask for an 8 MiB file at once and read nothing for 5 s (a slow network
             or a stalled tab): peak resident memory of the server (VmHWM) while they wait
  parallel   200 clients fetch the 8 MiB file at once and read it whole as fast as they can:
             peak resident memory, time until the last has it, and how many got it whole
  large      one 50 MiB file fetched at full speed: peak resident memory and time

Every figure comes from a fresh server, so that one peak does not hide another.
Usage: bench/file-downloads.py path/to/zefserver [path/to/baseline-zefserver]
"""

import os
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time

MIB = 1 << 20


def status_kib(pid, field):
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            if line.startswith(field + ":"):
                return int(line.split()[1])
    return -1


class Server:
    """zefserver in a folder of its own, on a port the system chooses, with two files to serve."""

    def __init__(self, program, work):
        self.folder = tempfile.mkdtemp(dir=work)
        html = os.path.join(self.folder, "Html")
        os.makedirs(html)
        for name, size in (("eight.fm8", 8 * MIB), ("fifty.fm8", 50 * MIB)):
            with open(os.path.join(html, name), "wb") as file:
                file.write(bytes(range(256)) * (size // 256))
        environment = dict(os.environ, ProgramData=os.path.join(self.folder, "ProgramData"))
        self.process = subprocess.Popen(
            [program, f"-tarvelFolder={self.folder}/data", f"-execFolder={self.folder}",
             f"-zefAppFolder={html}", "-tcpPort=0"],
            stdout=subprocess.PIPE, stderr=subprocess.STDOUT, env=environment, text=True)
        marker = "Running on port "
        for line in self.process.stdout:
            if marker in line:
                self.port = int(line.split(marker)[1])
                break
        else:
            raise RuntimeError(f"{program} did not start")
        # The rest of its output is read away, so that it never waits on a full pipe.
        threading.Thread(target=self.process.stdout.read, daemon=True).start()

    def peak_mib(self):
        return status_kib(self.process.pid, "VmHWM") / 1024

    def stop(self):
        self.process.terminate()
        self.process.wait(30)
        shutil.rmtree(self.folder, ignore_errors=True)


def request(port, name):
    connection = socket.create_connection(("127.0.0.1", port))
    connection.sendall(f"GET /{name} HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n".encode())
    return connection


def fetch(port, name, results):
    """Reads the reply whole; appends the body's length, or -1 when the head said another."""
    connection = request(port, name)
    received = b""
    while b"\r\n\r\n" not in received:
        piece = connection.recv(65536)
        if not piece:
            results.append(-1)
            return
        received += piece
    head, body = received.split(b"\r\n\r\n", 1)
    length = next(int(line.split(b":")[1]) for line in head.split(b"\r\n") if line.lower().startswith(b"content-length:"))
    got = len(body)
    while True:
        piece = connection.recv(1 << 20)
        if not piece:
            break
        got += len(piece)
    connection.close()
    results.append(got if got == length else -1)


def readers(program, work):
    server = Server(program, work)
    try:
        waiting = [request(server.port, "eight.fm8") for _ in range(200)]
        time.sleep(5)
        peak = server.peak_mib()
        for connection in waiting:
            connection.close()
        return {"peak MiB": peak}
    finally:
        server.stop()


def parallel(program, work):
    server = Server(program, work)
    try:
        results = []
        started = time.monotonic()
        threads = [threading.Thread(target=fetch, args=(server.port, "eight.fm8", results)) for _ in range(200)]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join()
        return {"peak MiB": server.peak_mib(), "seconds": time.monotonic() - started,
                "whole": sum(1 for got in results if got == 8 * MIB)}
    finally:
        server.stop()


def large(program, work):
    server = Server(program, work)
    try:
        results = []
        started = time.monotonic()
        fetch(server.port, "fifty.fm8", results)
        return {"peak MiB": server.peak_mib(), "seconds": time.monotonic() - started,
                "whole": int(results == [50 * MIB])}
    finally:
        server.stop()


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    programs = sys.argv[1:3]
    with open("/proc/loadavg") as load:
        print("load average", " ".join(load.read().split()[:3]))
    work = tempfile.mkdtemp(prefix="zef-file-downloads-")
    try:
        for name, run in (("readers", readers), ("parallel", parallel), ("large", large)):
            figures = [run(program, work) for program in programs]
            for key in figures[0]:
                cells = [f"{f[key]:.3f}" if key == "seconds" else f"{f[key]:.1f}" if isinstance(f[key], float)
                         else str(f[key]) for f in figures]
                print(f"{name:9} {key:9} " + "  ".join(f"{cell:>10}" for cell in cells))
    finally:
        shutil.rmtree(work, ignore_errors=True)
    print("columns:", "  ".join(programs))


if __name__ == "__main__":
    main()
