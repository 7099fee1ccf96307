#!/usr/bin/env python3
"""A stand-in generator helper: speaks Velto's JSON-lines helper protocol on its
standard input and output and writes short sine-tone WAV files instead of generating
anything. The tests run it; it is also the example of docs/generator-helper.md, which
says how to point Velto at it. Standard library only.

Steered by environment variables (all optional; without any it behaves as a good helper):

  VELTO_STANDIN_MODE      normal | fail | crash | never_ready | ignore_cancel |
                          ignore_shutdown | garbage | framing | flood | grandchild |
                          deaf (closes its input, says "ready", lives on) |
                          full_input (fills its own input pipe, says "ready",
                          reads nothing more, lives on until SIGTERM) |
                          import_error (dies at start with an import error) |
                          fail_after_slot (one slot_ready, then "failed")
  VELTO_STANDIN_LOG       file that gets one line per command received and per signal,
                          "payload JSON" after each "recv generate" and
                          "pre_encode_payload JSON" after each "recv pre_encode"
  VELTO_STANDIN_SLOTS     how many slots are announced with slot_ready (default all;
                          "0": only the final completed list)
  VELTO_STANDIN_HOLD      "1": after the first progress event, wait for "cancel"
  VELTO_STANDIN_READY_DELAY_MS   wait before "ready" (a late helper)
  VELTO_STANDIN_STEP_MS   pause between generated slots
  VELTO_STANDIN_GATE      a file: after the first slot, wait until it exists (or a cancel)
  VELTO_STANDIN_CANCEL_GATE   a file: a cancel is answered only once it exists
  VELTO_STANDIN_RATE / _CHANNELS / _BITS / _SECONDS   format of the generated files
  VELTO_STANDIN_FAIL_CODE / _FAIL_MESSAGE   what "fail" reports
  VELTO_STANDIN_VERSION   the version "setup_status" reports
  VELTO_STANDIN_FLOOD_BYTES   error output written before "ready" in "flood" mode
  VELTO_STANDIN_HOLD_BACKGROUND  "1": pre_encode / pregenerate are never answered
"""

import json
import math
import os
import signal
import struct
import subprocess
import sys
import threading
import time
import wave

ENV = os.environ
MODE = ENV.get("VELTO_STANDIN_MODE", "normal")
LOG = ENV.get("VELTO_STANDIN_LOG", "")

out_lock = threading.Lock()
cancel_event = threading.Event()
generating = threading.Lock()


def log(text):
    if LOG:
        with open(LOG, "a", encoding="utf-8") as f:
            f.write(text + "\n")


def write_raw(text):
    with out_lock:
        sys.stdout.write(text)
        sys.stdout.flush()


def emit(obj):
    write_raw(json.dumps(obj) + "\n")


def env_int(name, default):
    try:
        return int(ENV.get(name, default))
    except ValueError:
        return default


def write_wav(path, seed):
    rate = env_int("VELTO_STANDIN_RATE", 44100)
    channels = env_int("VELTO_STANDIN_CHANNELS", 2)
    bits = env_int("VELTO_STANDIN_BITS", 16)
    seconds = float(ENV.get("VELTO_STANDIN_SECONDS", "0.2"))
    frames = int(rate * seconds)
    width = bits // 8
    scale = (1 << (bits - 1)) - 1
    freq = 220.0 * (1 + seed)
    data = bytearray()
    for i in range(frames):
        value = int(0.4 * scale * math.sin(2 * math.pi * freq * i / rate))
        sample = value.to_bytes(width, "little", signed=True) if width != 1 else bytes([value + 128])
        data += sample * channels
    with wave.open(path, "wb") as w:
        w.setnchannels(channels)
        w.setsampwidth(width)
        w.setframerate(rate)
        w.writeframes(bytes(data))


def generate(payload):
    with generating:
        cancel_event.clear()
        if MODE == "crash":
            os._exit(3)
        if MODE == "fail_after_slot":
            path = os.path.join(payload.get("output_dir", "."), "var_a.wav")
            write_wav(path, 0)
            emit({"event": "slot_ready", "slot": 0, "path": path})
            emit({"event": "failed",
                  "code": ENV.get("VELTO_STANDIN_FAIL_CODE", "model_error"),
                  "message": ENV.get("VELTO_STANDIN_FAIL_MESSAGE", "The model could not run.")})
            return
        if MODE == "fail":
            emit({"event": "progress", "pct": 10})
            emit({"event": "failed",
                  "code": ENV.get("VELTO_STANDIN_FAIL_CODE", "model_error"),
                  "message": ENV.get("VELTO_STANDIN_FAIL_MESSAGE", "The model could not run.")})
            return
        count = int(payload.get("count", 1))
        out_dir = payload.get("output_dir", ".")
        step = env_int("VELTO_STANDIN_STEP_MS", 0) / 1000.0
        emit({"event": "progress", "pct": 5, "eta": 1.5})
        if ENV.get("VELTO_STANDIN_HOLD") == "1":
            while not cancel_event.wait(0.05):
                pass
        files = []
        announced = env_int("VELTO_STANDIN_SLOTS", count)
        for i in range(count):
            if cancel_event.is_set():
                if MODE != "ignore_cancel":
                    answer_cancel()
                return
            path = os.path.join(out_dir, "var_%s.wav" % chr(ord("a") + i % 26))
            write_wav(path, i)
            files.append(path)
            if MODE == "garbage":
                write_raw("this is not json\n[1, 2, 3]\n{\"no_event\": 1}\n{\"event\": \"\"}\n{\"event\": \"unknown\"}\n")
            if i < announced:
                emit({"event": "slot_ready", "slot": i, "path": path})
            emit({"event": "progress", "pct": 100.0 * (i + 1) / count, "eta": 0})
            if i == 0:
                wait_for_gate(cancel_event)
            if step:
                time.sleep(step)
        if cancel_event.is_set() and MODE != "ignore_cancel":
            answer_cancel()
            return
        emit({"event": "completed", "files": files})


def answer_cancel():
    gate = ENV.get("VELTO_STANDIN_CANCEL_GATE")
    deadline = time.time() + 60
    while gate and not os.path.exists(gate) and time.time() < deadline:
        time.sleep(0.02)
    emit({"event": "cancelled"})


def wait_for_gate(cancel_event):
    gate = ENV.get("VELTO_STANDIN_GATE")
    deadline = time.time() + 60
    while gate and not os.path.exists(gate) and time.time() < deadline:
        if cancel_event.wait(0.02):
            return


def on_sigterm(signum, frame):
    log("sigterm")
    if MODE != "ignore_shutdown":
        log("exit sigterm")
        os._exit(0)


def announce_ready():
    delay = env_int("VELTO_STANDIN_READY_DELAY_MS", 0)
    if delay:
        time.sleep(delay / 1000.0)
    if MODE == "flood":
        total = env_int("VELTO_STANDIN_FLOOD_BYTES", 2 * 1024 * 1024)
        line = ("e" * 99) + "\n"
        for _ in range(total // len(line)):
            sys.stderr.write(line)
        sys.stderr.flush()
    if MODE == "garbage":
        write_raw("garbage before ready\n\n   \n")
    if MODE == "framing":
        write_raw("\n  \t \n")
        write_raw("  {\"event\": \"progress\", \"pct\": 1}  \r\n")
        write_raw("{\"event\": \"rea")
        time.sleep(0.05)
        write_raw("dy\"}\r\n")
        return
    if MODE == "deaf":
        # Stops reading commands before it says "ready": every write to it fails, however
        # soon after "ready" the command comes.
        os.close(0)
        log("stdin closed")
        emit({"event": "ready"})
        while True:
            time.sleep(1)
    if MODE == "full_input":
        # Its input is left full and never read again: every line written to it waits
        # for room that does not come.
        extra = os.open("/proc/self/fd/0", os.O_WRONLY | os.O_NONBLOCK)
        try:
            while True:
                os.write(extra, b"\n" * 4096)
        except BlockingIOError:
            pass
        log("input full")
        emit({"event": "ready"})
        while True:
            time.sleep(1)
    if MODE != "never_ready":
        emit({"event": "ready"})


def main():
    signal.signal(signal.SIGTERM, on_sigterm)
    log("started %d" % os.getpid())
    if MODE == "grandchild":
        child = subprocess.Popen([sys.executable, "-c", "import time; time.sleep(600)"])
        log("grandchild %d" % child.pid)
    sys.stderr.write("stand-in helper starting\n")
    if MODE == "import_error":
        sys.stderr.flush()
        import velto_standin_missing_model  # noqa: F401  (fails: shows how a broken setup looks)
    sys.stderr.write("a last error line without newline")
    sys.stderr.flush()
    announce_ready()

    for raw in sys.stdin:
        line = raw.strip()
        if not line:
            continue
        try:
            message = json.loads(line)
        except ValueError:
            log("bad line")
            continue
        command = message.get("command", "")
        log("recv " + command)
        if MODE == "never_ready":
            continue
        if command == "generate":
            log("payload " + json.dumps(message.get("payload", {}), sort_keys=True))
            threading.Thread(target=generate, args=(message.get("payload", {}),), daemon=True).start()
        elif command == "cancel":
            if MODE != "ignore_cancel":
                cancel_event.set()
        elif command == "setup_status" and MODE == "framing":
            # A reply split over two writes, then a last line without newline, then gone.
            write_raw("{\"event\": \"setup_status\", \"ok\": true, ")
            time.sleep(0.05)
            write_raw("\"version\": \"framed\"}\r\n")
            write_raw("{\"event\": \"progress\", \"pct\": 99}")
            log("exit framing")
            sys.stdout.flush()
            os._exit(0)
        elif command == "setup_status":
            emit({"event": "setup_status", "ok": True, "missing": [],
                  "version": ENV.get("VELTO_STANDIN_VERSION", "standin-1.0")})
        elif command == "pre_encode":
            log("pre_encode_payload " + json.dumps(message.get("payload", {}), sort_keys=True))
            if ENV.get("VELTO_STANDIN_HOLD_BACKGROUND") != "1":
                emit({"event": "pre_encoded"})
        elif command == "pregenerate":
            if ENV.get("VELTO_STANDIN_HOLD_BACKGROUND") != "1":
                emit({"event": "pregenerated"})
        elif command == "shutdown":
            if MODE == "ignore_shutdown":
                continue
            log("exit shutdown")
            return

    if MODE == "ignore_shutdown":
        log("ignoring end of input")
        while True:
            time.sleep(1)
    log("exit eof")


if __name__ == "__main__":
    main()
