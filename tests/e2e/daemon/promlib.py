"""The monitoring server beside the daemon tests."""

import signal
import subprocess


def stop(p, timeout=30):
    """Stops a server started with Popen: SIGTERM, then SIGKILL after
    `timeout` seconds."""
    p.send_signal(signal.SIGTERM)
    try:
        p.wait(timeout)
    except subprocess.TimeoutExpired:
        p.kill()
        p.wait()
