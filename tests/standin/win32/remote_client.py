#!/usr/bin/env python3
"""A native remote-control client of the server inside PALVO.OCX, run beside
palvo-host under Wine (remote_host_run.sh).

    remote_client.py PORT WORK

Waits until palvo-host marks its `await` step in WORK/board.log, then talks
the line protocol to 127.0.0.1:PORT: a level, the status, a subscription and
the event a second level causes, a request id, a statement refused remotely.
It then creates WORK/client.done (the host's signal to go on), keeps the
subscribed connection open until the server says goodbye as the host
destroys the control, and checks that the port is closed afterwards.

Prints one line per check and "client: N checks, M failed"; exit status 0
when none failed, 75 when nothing listened on the port (the caller may retry
with another), 1 otherwise.
"""
import json
import os
import re
import socket
import sys
import time

MARK_TIMEOUT = 40.0  # the host's start under Wine, the module's registration
READ_TIMEOUT = 10.0
BYE_TIMEOUT = 40.0


class Client:
    def __init__(self, port):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=READ_TIMEOUT)
        self.pending = b""

    def send(self, line):
        self.sock.sendall(line.encode() + b"\n")

    def line(self, timeout=READ_TIMEOUT):
        """The next line without its end; None at the end of the stream."""
        self.sock.settimeout(timeout)
        while b"\n" not in self.pending:
            chunk = self.sock.recv(65536)
            if not chunk:
                return None
            self.pending += chunk
        raw, self.pending = self.pending.split(b"\n", 1)
        return raw.decode().rstrip("\r")

    def close(self):
        self.sock.close()


checks = 0
failures = 0


def check(ok, what, detail=""):
    global checks, failures
    checks += 1
    if not ok:
        failures += 1
    print(("ok   " if ok else "FAIL ") + what + ("" if ok or not detail else ": " + detail), flush=True)
    return ok


work = "."


def signal_host():
    """Lets the host's await step end, also when a check failed early."""
    with open(os.path.join(work, "client.done"), "w") as f:
        f.write("done\n")


def finish():
    signal_host()
    print(f"client: {checks} checks, {failures} failed", flush=True)
    sys.exit(0 if failures == 0 else 1)


def wait_for_mark(log):
    deadline = time.monotonic() + MARK_TIMEOUT
    while time.monotonic() < deadline:
        try:
            with open(log, encoding="utf-8", errors="replace") as f:
                if any(re.match(r"^# \d+: await ", l) for l in f):
                    return True
        except FileNotFoundError:
            pass
        time.sleep(0.05)
    return False


def document(reply, prefix):
    """The JSON after `prefix` in `reply`, or None."""
    if reply is None or not reply.startswith(prefix):
        return None
    try:
        return json.loads(reply[len(prefix):])
    except ValueError:
        return None


def main():
    global work
    port, work = int(sys.argv[1]), sys.argv[2]
    if not check(wait_for_mark(os.path.join(work, "board.log")), "palvo-host reached its await step"):
        finish()
    try:
        client = Client(port)
    except ConnectionRefusedError:
        print(f"client: nothing listens on 127.0.0.1:{port}", flush=True)
        signal_host()
        sys.exit(75)
    check(True, f"connected to 127.0.0.1:{port}")
    try:
        client.send("level 1 1 50")
        reply = client.line()
        check(reply == "200 OK", "level 1 1 50 is done", repr(reply))

        client.send("status")
        state = document(client.line(), "201 OK ")
        layer = None
        try:
            layer = state["outputs"][0]["layers"][0]
        except (TypeError, KeyError, IndexError):
            pass
        check(layer is not None and layer.get("level") == 50, "status shows output 1 layer 1 at 50",
              repr(layer))
        check(state is not None and state.get("link", {}).get("open") is True,
              "status shows the link open", repr(state and state.get("link")))

        client.send("REQ a-1 level 1 9 50")
        reply = client.line()
        check(reply is not None and reply.startswith("REQ a-1 400 MALFORMED "),
              "a bad layer is malformed, under its request id", repr(reply))

        client.send("save C:\\x.pvm")
        reply = client.line()
        check(reply is not None and reply.startswith("403 NOT-ALLOWED"), "save is not allowed remotely",
              repr(reply))

        client.send("subscribe")
        check(client.line() == "200 OK", "subscribe is done")
        state = document(client.line(), "601 STATE ")
        check(state is not None and state["outputs"][0]["layers"][0]["level"] == 50,
              "the state comes first, with the level set before")
        ready = client.line()
        match = re.fullmatch(r"602 READY (\d+)", ready or "")
        check(match is not None, "then READY with the last event's number", repr(ready))
        seq = int(match.group(1)) if match else 0

        # The events a statement causes reach its own client before its reply.
        client.send("level 1 2 25")
        event = document(client.line(), "600 EVENT ")
        check(event is not None and event.get("seq") == seq + 1, "an event numbered after READY",
              repr(event))
        patch = event.get("patch", []) if event else []
        check({"op": "replace", "path": "/outputs/0/layers/1/level", "value": 25} in patch,
              "its patch sets output 1 layer 2 to 25", repr(patch))
        check(client.line() == "200 OK", "then the reply")
    except (OSError, ValueError) as e:
        check(False, "the conversation", repr(e))
        finish()

    # The host goes on: it looks at the panel and destroys the control.
    signal_host()
    line = ""
    try:
        lines = []
        deadline = time.monotonic() + BYE_TIMEOUT
        while time.monotonic() < deadline:
            line = client.line(timeout=max(0.1, deadline - time.monotonic()))
            if line is None:
                break
            lines.append(line)
        check(any(l.startswith("603 BYE") for l in lines), "the server said goodbye", repr(lines[-3:]))
        check(line is None, "and closed the connection")
    except OSError as e:
        check(False, "the goodbye", repr(e))
    client.close()

    try:
        socket.create_connection(("127.0.0.1", port), timeout=READ_TIMEOUT).close()
        check(False, "the port is closed once the control is gone")
    except ConnectionRefusedError:
        check(True, "the port is closed once the control is gone")
    finish()


if __name__ == "__main__":
    main()
