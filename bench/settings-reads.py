#!/usr/bin/env python3
"""An honest client's settings calls beside 200 clients that read a large section and never take the reply.

The settings hold a section of 8 MiB ("large") and one of a few hundred bytes ("small", the size of
a browser app's usual call). 200 clients each send readSettings of "large" and never read the
reply; one the server closes is opened again at once. After 2 s of that, at the same moment, on
connections of their own that read every reply whole:
  small      10 readSettings of "small", one after another: seconds to the first whole reply, the
             median and the longest, and how many carried the section (not an error)
  write      one writeSettings of 50 KB: seconds to its reply, and whether it was a result
and the server's peak resident memory (VmHWM) at the end.

Each program gets a fresh server in a folder of its own. Usage:
  bench/settings-reads.py path/to/zefserver [path/to/other-zefserver ...]
"""

import json
import os
import select
import shutil
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time

MIB = 1 << 20
READERS = 200
SMALL_READS = 10
SETTLE = 2.0
TIMEOUT = 120.0
SMALL = {"language": "de", "units": {"pressure": "bar", "temperature": "degC"},
         "recent": [f"COM{n}" for n in range(1, 9)], "window": {"width": 1280, "height": 800},
         "columns": ["tag", "manufacturer", "device type", "revision", "address", "status"]}


def rpc(method, params):
    return json.dumps({"jsonrpc": "2.0", "method": method, "params": params, "id": 1}).encode()


def post(port, body):
    head = (f"POST /rpc HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\nContent-Type: application/json\r\n"
            f"Content-Length: {len(body)}\r\n\r\n").encode()
    return head + body


def exchange(port, body, timeout=TIMEOUT):
    """Sends one request on a new connection; the reply's status and body, or None when none came
    whole within `timeout`."""
    with socket.create_connection(("127.0.0.1", port), timeout=timeout) as connection:
        connection.sendall(post(port, body))
        received = b""
        deadline = time.monotonic() + timeout
        while True:
            if b"\r\n\r\n" in received:
                head, rest = received.split(b"\r\n\r\n", 1)
                lines = head.split(b"\r\n")
                length = next((int(line.split(b":")[1]) for line in lines[1:]
                               if line.lower().startswith(b"content-length:")), None)
                if length is not None and len(rest) >= length:
                    return int(lines[0].split()[1]), rest[:length]
            connection.settimeout(max(0.001, deadline - time.monotonic()))
            try:
                piece = connection.recv(1 << 20)
            except socket.timeout:
                return None
            if not piece:
                return None
            received += piece


def has_result(reply):
    return reply is not None and reply[0] == 200 and b'"result"' in reply[1]


class Server:
    """zefserver in a folder of its own, on a port the system chooses."""

    def __init__(self, program, work):
        self.folder = tempfile.mkdtemp(dir=work)
        html = os.path.join(self.folder, "Html")
        os.makedirs(html)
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
        with open(f"/proc/{self.process.pid}/status") as status:
            for line in status:
                if line.startswith("VmHWM:"):
                    return int(line.split()[1]) / 1024
        return -1.0

    def stop(self):
        self.process.terminate()
        self.process.wait(30)
        shutil.rmtree(self.folder, ignore_errors=True)


class Readers:
    """`count` connections that each send readSettings of "large" and never read; one the server
    closes is opened again."""

    def __init__(self, port, count):
        self.port = port
        self.request = post(port, rpc("readSettings", {"section": "large"}))
        self.stopped = threading.Event()
        self.reopened = 0
        self.poll = select.poll()
        self.connections = {}
        for _ in range(count):
            self.open()
        self.thread = threading.Thread(target=self.watch, daemon=True)
        self.thread.start()

    def open(self):
        connection = socket.create_connection(("127.0.0.1", self.port))
        connection.sendall(self.request)
        self.connections[connection.fileno()] = connection
        self.poll.register(connection, select.POLLRDHUP | select.POLLHUP | select.POLLERR)

    def watch(self):
        while not self.stopped.is_set():
            for descriptor, _ in self.poll.poll(100):
                connection = self.connections.pop(descriptor)
                self.poll.unregister(descriptor)
                connection.close()
                if not self.stopped.is_set():
                    self.open()
                    self.reopened += 1

    def close(self):
        self.stopped.set()
        self.thread.join()
        for connection in self.connections.values():
            connection.close()


def measure(program, work):
    server = Server(program, work)
    try:
        for section, value in (("large", "s" * (8 * MIB)), ("small", SMALL)):
            reply = exchange(server.port, rpc("writeSettings", {"section": section, "settings": value}))
            if not has_result(reply):
                raise RuntimeError(f"writeSettings {section}: {reply}")
        readers = Readers(server.port, READERS)
        try:
            time.sleep(SETTLE)
            written = "w" * (50000 - len(rpc("writeSettings", {"section": "bench", "settings": ""})))
            write = {}

            def write_once():
                started = time.monotonic()
                write["reply"] = exchange(server.port, rpc("writeSettings", {"section": "bench", "settings": written}))
                write["seconds"] = time.monotonic() - started

            writer = threading.Thread(target=write_once)
            writer.start()
            times, answered = [], 0
            for _ in range(SMALL_READS):
                started = time.monotonic()
                reply = exchange(server.port, rpc("readSettings", {"section": "small"}))
                times.append(time.monotonic() - started)
                if has_result(reply) and json.loads(reply[1])["result"] == SMALL:
                    answered += 1
            writer.join()
            return {"small first s": times[0], "small median s": statistics.median(times), "small max s": max(times),
                    "small answered": f"{answered}/{SMALL_READS}", "write s": write["seconds"],
                    "write answered": "yes" if has_result(write["reply"]) else "no",
                    "readers reopened": readers.reopened, "peak MiB": server.peak_mib()}
        finally:
            readers.close()
    finally:
        server.stop()


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    programs = sys.argv[1:]
    with open("/proc/loadavg") as load:
        print("load average", " ".join(load.read().split()[:3]))
    work = tempfile.mkdtemp(prefix="zef-settings-reads-")
    try:
        figures = [measure(program, work) for program in programs]
    finally:
        shutil.rmtree(work, ignore_errors=True)
    for key in figures[0]:
        cells = [f"{f[key]:.3f}" if isinstance(f[key], float) else str(f[key]) for f in figures]
        print(f"{key:18} " + "  ".join(f"{cell:>12}" for cell in cells))
    print("columns:", "  ".join(programs))


if __name__ == "__main__":
    main()
