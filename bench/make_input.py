"""Writes the benchmark input (seeded: CR LF lines of 5 to 60 printable characters) and
the bytes numlines must make of it."""
import random
import sys

lines, input_name, expected_name = int(sys.argv[1]), sys.argv[2], sys.argv[3]
rng = random.Random(20261222)
alphabet = b"abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789 .,;:-"
table = bytes(alphabet[i % len(alphabet)] for i in range(256))
chunk = 100000
with open(input_name, "wb") as source, open(expected_name, "wb") as expected:
    for first in range(1, lines + 1, chunk):
        count = min(chunk, lines + 1 - first)
        lengths = [rng.randint(5, 60) for _ in range(count)]
        text = rng.randbytes(sum(lengths)).translate(table)
        source_parts, expected_parts, at = [], [], 0
        for offset, length in enumerate(lengths):
            line = text[at:at + length]
            at += length
            source_parts.append(line + b"\r\n")
            expected_parts.append(b"%03d\t" % min(first + offset, 16777216) + line + b"\r\n")
        source.write(b"".join(source_parts))
        expected.write(b"".join(expected_parts))
