"""Ctrl-C in a child interpreter: how long a call takes to give up after SIGINT.

The child builds what `setup` says, starts a timer that sends the process
SIGINT after `delay` seconds, and runs `call`; it prints the seconds from the
signal to the KeyboardInterrupt, or "finished" when the call ran to its end
first (the case is then no test of an interrupt).
"""
import os
import subprocess
import sys

SCRIPT = r"""
import os, signal, threading, time
import kestrin
{setup}
sent = []


def fire():
    sent.append(time.monotonic())
    os.kill(os.getpid(), signal.SIGINT)


timer = threading.Timer({delay}, fire)
timer.start()
try:
    {call}
except KeyboardInterrupt:
    print(time.monotonic() - sent[0])
else:
    print("finished")
finally:
    timer.cancel()
"""


def interrupt_latency(setup, call, delay=0.5, timeout=300):
    script = SCRIPT.format(setup=setup, call=call, delay=delay)
    out = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, timeout=timeout,
                         env=dict(os.environ))
    assert out.returncode == 0, out.stderr
    text = out.stdout.strip()
    assert text != "finished", "the call ended before the signal"
    return float(text)
