#!/usr/bin/env python3
"""Runs a command with COM1: on a pseudo-terminal that already holds the bytes of
standard input, as a serial line holds what arrived before the port was opened:

    printf 'one\\rtwo\\r' | python3 examples/serial_feed.py numlines COM1:9600,N,8,1

The line is raw, so every byte arrives as it was sent, and it stays open until the
command ends, so it never drops. Exits with the command's status.
"""
import fcntl
import os
import pty
import struct
import subprocess
import sys
import termios
import time
import tty

# What a pseudo-terminal holds unread; a larger feed would wait for a reader.
LIMIT = 4095


def waiting(descriptor):
    return struct.unpack("i", fcntl.ioctl(descriptor, termios.FIONREAD, b"\0\0\0\0"))[0]


def main():
    if len(sys.argv) < 2:
        sys.exit("usage: serial_feed.py COMMAND [ARGUMENT ...] < BYTES")
    data = sys.stdin.buffer.read()
    if len(data) > LIMIT:
        sys.exit(f"serial_feed.py: {len(data)} bytes, but the line holds at most {LIMIT}")
    master, slave = pty.openpty()
    tty.setraw(slave)
    os.write(master, data)
    # The kernel hands the bytes to the slave's side on its own time: the command
    # starts once all of them are there.
    deadline = time.monotonic() + 10
    while waiting(slave) < len(data):
        if time.monotonic() > deadline:
            sys.exit("serial_feed.py: the bytes did not reach the line")
        time.sleep(0.01)
    environment = dict(os.environ, NUMLINES_COM1=os.ttyname(slave))
    sys.exit(subprocess.call(sys.argv[1:], env=environment))


if __name__ == "__main__":
    main()
