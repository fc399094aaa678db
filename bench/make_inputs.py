"""Writes one of the side-by-side inputs of bench/inputs.sh (seeded), of about `size`
bytes:
  return-after-line-feed  every line "ab LF CR c CR": its first return is data
  one-in-four             short CR LF lines, one in four with a line feed before its return
  crlf-255, crlf-300      CR LF lines of 255 or 300 characters
  crlf-200-2000           CR LF lines of 200 to 2,000 characters
  text-crlf, text-lf      the repository's own sources and documents, over and over,
                          with CR LF or LF line ends
  short-lines             CR LF lines of 1 to 5 characters (past the counter's last
                          whole number at 20,000,000 lines)"""
import pathlib
import random
import sys

kind, size, name = sys.argv[1], int(sys.argv[2]), sys.argv[3]
rng = random.Random(27)
alphabet = b"abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789 .,;:-"
table = bytes(alphabet[i % len(alphabet)] for i in range(256))


def letters(count):
    return rng.randbytes(count).translate(table)


def lines(lengths, end=b"\r\n"):
    return b"".join(letters(n) + end for n in lengths)


def repository_text():
    root = pathlib.Path(__file__).resolve().parent.parent
    parts = []
    for pattern in ("**/*.cpp", "**/*.h", "**/*.md", "**/*.py", "**/*.sh", "**/CMakeLists.txt"):
        for path in sorted(root.glob(pattern)):
            if "build" not in path.relative_to(root).parts[0]:
                parts.append(path.read_bytes().replace(b"\r\n", b"\n").replace(b"\r", b"\n").replace(b"\x1a", b" "))
    return b"".join(parts)


with open(name, "wb") as out:
    written = 0
    text = repository_text() if kind.startswith("text-") else b""
    while written < size:
        if kind == "return-after-line-feed":
            chunk = b"ab\n\rc\r" * 10000
        elif kind == "one-in-four":
            chunk = b"".join(letters(rng.randint(5, 40)) + (b"\n\r\n" if i % 4 == 3 else b"\r\n") for i in range(10000))
        elif kind == "crlf-255":
            chunk = lines([255] * 1000)
        elif kind == "crlf-300":
            chunk = lines([300] * 1000)
        elif kind == "crlf-200-2000":
            chunk = lines([rng.randint(200, 2000) for _ in range(200)])
        elif kind == "text-crlf":
            chunk = text.replace(b"\n", b"\r\n")
        elif kind == "text-lf":
            chunk = text
        elif kind == "short-lines":
            chunk = lines([rng.randint(1, 5) for _ in range(100000)])
        else:
            sys.exit("unknown kind " + kind)
        out.write(chunk[: size - written] if kind.startswith("text-") else chunk)
        written += len(chunk)
