"""Output files that never destroy what they replace, and progress on a terminal.

An output path is checked before any work starts (check), and written at the
end (write_all):
- a regular file, or a path that does not exist yet: written to a temporary
  file beside it and renamed over it, so a reader never sees half a file and
  a failed run leaves the old one;
- a symbolic link: the same, beside and over the file it points to, so the
  link stays a link;
- anything else (a character device such as /dev/null or /dev/stdout, a
  FIFO): written in place, never replaced by an ordinary file;
- a folder, a path in a folder that does not exist or cannot be written: an
  error, one line, before any work.

  /usr/bin/python3 toolkit/clicorpus/outputs.py PATH [EXT ...]   checks PATH as an output (0 or 2)
"""
import os
import stat
import sys
import tempfile
import time


class OutputError(Exception):
    """One line: the path and what is wrong with it."""


KINDS = {stat.S_ISCHR: "a character device", stat.S_ISBLK: "a block device", stat.S_ISFIFO: "a FIFO",
         stat.S_ISSOCK: "a socket", stat.S_ISDIR: "a folder"}


def kind_of(mode):
    for test, name in KINDS.items():
        if test(mode):
            return name
    return "a regular file" if stat.S_ISREG(mode) else "not a regular file"


def target(path):
    """(where to write, whether in place): the file a symbolic link points to,
    or the path itself."""
    real = os.path.realpath(path)
    try:
        st = os.stat(real)
    except FileNotFoundError:
        return real, False
    except OSError as e:
        raise OutputError(f"{path}: cannot be written: {e.strerror}")
    if stat.S_ISDIR(st.st_mode):
        raise OutputError(f"{path}: is a folder, not a file")
    if stat.S_ISBLK(st.st_mode) or stat.S_ISSOCK(st.st_mode):
        raise OutputError(f"{path}: is {kind_of(st.st_mode)}; give a file")
    return real, not stat.S_ISREG(st.st_mode)


def check(path, endings=None):
    """Checks an output path before the work: raises OutputError (one line)
    when it cannot be written, or when its ending is none of `endings` (a
    device or FIFO is written whatever its name)."""
    real, in_place = target(path)
    if in_place:
        if not os.access(real, os.W_OK):
            raise OutputError(f"{path}: cannot be written (no permission)")
        return
    if endings is not None:
        ext = os.path.splitext(path)[1].lower()
        if ext not in endings:
            raise OutputError(f"{path}: unknown ending {ext or '(none)'!r}: give a name ending in "
                              f"{', '.join(sorted(endings))}")
    folder = os.path.dirname(real) or "."
    if not os.path.isdir(folder):
        raise OutputError(f"{path}: no such folder {folder}")
    if not os.access(folder, os.W_OK | os.X_OK):
        raise OutputError(f"{path}: cannot be written (the folder {folder} is not writable)")


def write_all(outputs, prefix=".clicorpus-"):
    """Writes every (path, text): all of them or, when one fails, none of the
    regular files (a device or FIFO written in place cannot be taken back).
    Raises OutputError."""
    staged, in_place = [], []
    try:
        for path, text in outputs:
            real, here = target(path)
            if here:
                in_place.append((path, real, text))
                continue
            try:
                fd, tmp = tempfile.mkstemp(prefix=prefix, dir=os.path.dirname(real) or ".")
            except OSError as e:
                raise OutputError(f"{path}: cannot write: {e.strerror}")
            staged.append((tmp, real))
            try:
                with os.fdopen(fd, "w") as f:
                    f.write(text)
            except OSError as e:
                raise OutputError(f"{path}: cannot write: {e.strerror}")
            mask = os.umask(0)
            os.umask(mask)
            os.chmod(tmp, 0o666 & ~mask)  # as an ordinary new file, not mkstemp's 600
        for path, real, text in in_place:
            try:
                with open(real, "w") as f:  # no O_TRUNC effect on a device or FIFO
                    f.write(text)
            except OSError as e:
                raise OutputError(f"{path}: cannot write: {e.strerror}")
    except BaseException:
        for tmp, _ in staged:
            try:
                os.unlink(tmp)
            except OSError:
                pass
        raise
    for tmp, real in staged:
        os.replace(tmp, real)


class Progress:
    """`what done/total, about N s left` on one line of a terminal's standard
    error, rewritten in place; nothing when standard error is no terminal."""

    def __init__(self, prog, stream=None):
        self.prog = prog
        self.stream = stream or sys.stderr
        self.on = self.stream.isatty()
        self.shown = False

    def step(self, what, done, total, started):
        if not self.on:
            return
        left = ""
        if done and total > done:
            left = f", about {(time.monotonic() - started) / done * (total - done):.0f} s left"
        self.stream.write(f"\r\033[K{self.prog}: {what} {done}/{total}{left}")
        self.stream.flush()
        self.shown = True

    def end(self):
        if self.on and self.shown:
            self.stream.write("\r\033[K")
            self.stream.flush()
            self.shown = False


def main(argv: list[str]) -> int:
    if not argv:
        print("usage: outputs.py PATH [EXT ...]", file=sys.stderr)
        return 2
    try:
        check(argv[0], set(argv[1:]) or None)
    except OutputError as e:
        print(f"outputs: {e}", file=sys.stderr)
        return 2
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
