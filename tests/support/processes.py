"""Ending the helper processes a test started. Standard library only."""

import subprocess


def end_process(proc):
    """Asks `proc` to end, and kills it if it has not within 5 s."""
    if proc.poll() is None:
        proc.terminate()
        try:
            proc.wait(timeout=5)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()
