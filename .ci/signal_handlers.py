#!/usr/bin/env python3
"""Every signal handler the host installs calls only async-signal-safe functions.

The handlers are found where they are installed (an assignment to sa_handler or
sa_sigaction, or a handler passed to set_action or signal). From each, every call is
followed through the functions of the process room (pc/host/process), where the
handlers live. Each call must then be
  - a function of the process room, itself checked the same way;
  - one of the C library's async-signal-safe functions, or a system call, below;
  - an operation on a lock-free atomic, or arithmetic of <chrono> and <algorithm>;
  - a function of another room whose declaration in its header says, in the comment
    just above it (or above its struct), that it is async-signal-safe: its promise is
    its own room's to keep, and the tests' allocation-blocking copy of the program
    holds the fatal end to it.
Anything else fails the check, naming the handler and the path to the call.

  signal_handlers.py [SOURCE_ROOT]   check the tree (default: the current directory)
  signal_handlers.py --probe         show that the check catches a bad handler
"""

import pathlib
import re
import sys
import tempfile

# POSIX's async-signal-safe functions that the host uses, and Linux system calls,
# which are safe by nature (syscall, flock, ioctl, ppoll, gettid).
SAFE_LIBRARY = {
    "_exit", "write", "read", "close", "open", "fcntl", "fsync", "lseek", "pwrite", "ioctl", "flock",
    "poll", "ppoll", "nanosleep", "clock_gettime", "getpid", "syscall", "raise", "kill",
    "sigaction", "sigemptyset", "sigfillset", "sigaddset", "sigdelset", "sigismember", "pthread_sigmask",
    "tcgetattr", "tcsetattr", "memcpy", "memmove", "memset", "memcmp",
}
# Lock-free atomics (the host asserts it of the ones a handler takes), and arithmetic.
SAFE_OPERATIONS = {
    "load", "store", "exchange", "compare_exchange_strong", "compare_exchange_weak", "fetch_add", "fetch_sub",
    "fetch_or", "fetch_and", "atomic_signal_fence",
    "duration_cast", "count", "seconds", "milliseconds", "nanoseconds", "min", "max", "find", "time_since_epoch",
}
NOT_CALLS = {
    "if", "for", "while", "switch", "return", "sizeof", "alignof", "decltype", "static_cast", "reinterpret_cast",
    "const_cast", "noexcept", "static_assert", "catch", "defined",
}
ROOM = "pc/host/process"

CALL = re.compile(r"(?<![\w.])(?:[A-Za-z_]\w*::)*~?([A-Za-z_]\w*)\s*\(")
MEMBER_CALL = re.compile(r"(?:\.|->)\s*([A-Za-z_]\w*)\s*\(")
DEFINITION = re.compile(r"(?:[A-Za-z_]\w*::)*(~?[A-Za-z_]\w*)\s*\(([^;{}]*)\)\s*(?:const\s*)?(?:noexcept\s*)?(?:override\s*)?\{")
INSTALL = re.compile(r"\.sa_(?:handler|sigaction)\s*=\s*([^;]+);|\b(?:set_action|signal)\s*\(([^;]*)\)\s*;")


def strip(text):
    """The source without comments and string or character literals."""
    text = re.sub(r"//[^\n]*", "", text)
    text = re.sub(r"/\*.*?\*/", "", text, flags=re.S)
    text = re.sub(r'"(?:\\.|[^"\\])*"', '""', text)
    return re.sub(r"'(?:\\.|[^'\\])*'", "''", text)


def bodies(text):
    """Each function definition's name and body."""
    found = {}
    for match in DEFINITION.finditer(text):
        name = match.group(1)
        if name in NOT_CALLS:
            continue
        depth, at = 0, match.end() - 1
        for at in range(match.end() - 1, len(text)):
            depth += {"{": 1, "}": -1}.get(text[at], 0)
            if depth == 0:
                break
        found.setdefault(name, []).append(text[match.end():at])
    return found


def calls(body):
    names = set(CALL.findall(body)) | set(MEMBER_CALL.findall(body))
    return {name for name in names if name not in NOT_CALLS}


def promised_safe(headers, name):
    """Whether a header declares the function with a comment that calls it async-signal-safe."""
    for header in headers:
        lines = header.splitlines()
        for index, line in enumerate(lines):
            if not re.search(r"(?<![\w.])" + re.escape(name) + r"\s*\)?\s*\(", line) or line.lstrip().startswith("//"):
                continue
            comment = []
            at = index - 1
            while at >= 0 and lines[at].lstrip().startswith("//"):
                comment.append(lines[at])
                at -= 1
            # A member of a struct: the struct's comment too.
            if at >= 0 and re.match(r"\s*struct\s+\w+\s*\{", lines[at]):
                at -= 1
                while at >= 0 and lines[at].lstrip().startswith("//"):
                    comment.append(lines[at])
                    at -= 1
            if "async-signal-safe" in " ".join(comment).lower():
                return True
    return False


def check(root):
    root = pathlib.Path(root)
    room_sources = sorted((root / ROOM).glob("*.cpp")) + sorted((root / ROOM).glob("*.h"))
    room = {}
    for source in room_sources:
        for name, found in bodies(strip(source.read_text())).items():
            room.setdefault(name, []).extend(found)
    headers = [path.read_text() for path in sorted(root.glob("pc/**/*.h"))]
    handlers = set()
    for source in room_sources:
        for match in INSTALL.finditer(strip(source.read_text())):
            expression = match.group(1) or match.group(2)
            handlers |= {name for name in re.findall(r"[A-Za-z_]\w*", expression) if name in room}
    if not handlers:
        return ["no installed handler found in " + ROOM]
    faults = []
    for handler in sorted(handlers):
        seen = {handler}
        todo = [(handler, [handler])]
        while todo:
            name, path = todo.pop()
            for called in sorted(set().union(*(calls(body) for body in room.get(name, [])))):
                if called in SAFE_LIBRARY or called in SAFE_OPERATIONS:
                    continue
                if called in room:
                    if called not in seen:
                        seen.add(called)
                        todo.append((called, path + [called]))
                    continue
                if promised_safe(headers, called):
                    continue
                faults.append("handler " + handler + ": " + " -> ".join(path + [called]) +
                              " is not known to be async-signal-safe")
    return faults


def probe():
    """A handler that calls printf, and one that calls a function of another room that
    promises nothing, each fail the check; the same handler without them passes."""
    cases = {
        "printf": ("void on_signal(int) { printf(\"x\"); }", False),
        "unpromised": ("void on_signal(int) { helper(); }", False),
        "clean": ("void on_signal(int) { const int e = 1; _exit(e); }", True),
    }
    ok = True
    for name, (handler, passes) in cases.items():
        with tempfile.TemporaryDirectory() as scratch:
            room = pathlib.Path(scratch) / ROOM
            room.mkdir(parents=True)
            (room / "probe.cpp").write_text(handler + "\nvoid route() { action.sa_handler = on_signal; }\n")
            (pathlib.Path(scratch) / "pc" / "helper.h").write_text("// Does something.\nvoid helper();\n")
            faults = check(scratch)
            if (not faults) != passes:
                print("probe " + name + ": the check " + ("failed" if passes else "passed") + ": " + str(faults))
                ok = False
    return ok


def main():
    if sys.argv[1:] == ["--probe"]:
        return 0 if probe() else 1
    faults = check(sys.argv[1] if len(sys.argv) > 1 else ".")
    for fault in faults:
        print(fault)
    if not faults:
        print("every installed signal handler calls only async-signal-safe functions")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
