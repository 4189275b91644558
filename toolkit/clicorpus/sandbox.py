"""Run one program on one case's inputs and record what it did.

The same sandbox as the runner's cases: a fresh folder whose `work/` is the
program's current directory, the case's files, environment and stubs, its
own process group, a time limit and an output limit. It records what the
program did (both streams, status or signal, the files in its folder) rather
than judging it, so that two builds can be compared.
"""
from __future__ import annotations

import fcntl
import os
import re
import selectors
import shutil
import signal
import subprocess
import tempfile
import time
from dataclasses import dataclass, field
from pathlib import Path

from clicorpus.corpus import to_bytes

OUTPUT_LIMIT = 1 << 20       # bytes kept of each stream; more ends the run
FILE_LIMIT = 1 << 16         # bytes kept of each file left in the folder
# Commands a process-launching program may find on PATH besides the stubs.
HARMLESS = ("cat", "echo", "printf", "true", "false", "ls", "sleep", "sh", "bash",
            "env", "wc", "head", "tail", "grep", "sort", "tr", "test", "expr", "pwd", "id", "date")


@dataclass
class Outcome:
    stdout: bytes = b""
    stderr: bytes = b""
    status: int | None = None
    signal: int | None = None
    timed_out: bool = False
    too_much: bool = False
    files: dict[str, bytes] = field(default_factory=dict)
    pid: int = 0
    work: str = ""

    def key(self, varies: list[str] | tuple = ()) -> tuple:
        """What two runs must agree on, with what `varies` allows taken out."""
        if self.timed_out:
            return ("timeout",)
        if set(varies) & {"random", "time", "temporary-name"}:
            return (self.status, self.signal, tuple(sorted(self.files)))

        def norm(b: bytes) -> bytes:
            if self.work:
                b = b.replace(self.work.encode(), b"${WORK}")
            if "pid" in varies and self.pid:
                b = re.sub(rb"\b%d\b" % self.pid, b"${PID}", b)
            if "address" in varies:
                b = re.sub(rb"0x[0-9a-fA-F]+", b"0xADDR", b)
            if "order" in varies:
                b = b"\n".join(sorted(b.split(b"\n")))
            return b
        files = tuple(sorted((k, norm(v)) for k, v in self.files.items()))
        return (norm(self.stdout), norm(self.stderr), self.status, self.signal, self.too_much, files)

    def describe(self) -> str:
        end = ("timed out" if self.timed_out else
               f"signal {self.signal}" if self.signal is not None else f"status {self.status}")
        return f"stdout {self.stdout[:200]!r}, stderr {self.stderr[:200]!r}, {end}"


def _lay_out(work: Path, files: dict, wpath: str) -> None:
    for rel, entry in files.items():
        p = work / rel
        p.parent.mkdir(parents=True, exist_ok=True)
        if isinstance(entry, dict) and "dir" in entry:
            p.mkdir(exist_ok=True)
        elif isinstance(entry, dict) and "symlink" in entry:
            os.symlink(to_bytes(entry["symlink"], wpath), p)
        elif isinstance(entry, dict) and "sparse" in entry:
            with open(p, "wb") as f:
                f.truncate(int(entry["sparse"]))
        elif isinstance(entry, dict) and "content" in entry:
            p.write_bytes(to_bytes(entry["content"], wpath))
            p.chmod(int(entry.get("mode", "644"), 8))
        else:
            p.write_bytes(to_bytes(entry, wpath))


def _left(work: Path) -> dict[str, bytes]:
    out: dict[str, bytes] = {}
    for dirpath, dirnames, filenames in os.walk(work):
        for name in filenames + [d for d in dirnames if os.path.islink(os.path.join(dirpath, d))]:
            full = os.path.join(dirpath, name)
            rel = os.path.relpath(full, work)
            if os.path.islink(full):
                out[rel] = b"-> " + os.fsencode(os.readlink(full))
                continue
            try:
                with open(full, "rb") as f:
                    out[rel] = f.read(FILE_LIMIT)
            except OSError:
                out[rel] = b"(unreadable)"
    return out


def run(case: dict, program: Path, *, timeout: float = 5.0, restrict_path: bool = False,
        extra_env: dict[str, str] | None = None) -> Outcome:
    """Run `program` (its file; argv[0] from the case) in a fresh folder."""
    top = Path(tempfile.mkdtemp(prefix="clicorpus-run-"))
    try:
        return _run(case, Path(program).resolve(), top, timeout, restrict_path, extra_env or {})
    finally:
        shutil.rmtree(top, ignore_errors=True)


def _run(case: dict, program: Path, top: Path, timeout: float, restrict_path: bool,
         extra_env: dict[str, str]) -> Outcome:
    work = top / "work"
    work.mkdir()
    wpath = str(work)
    _lay_out(work, case.get("files", {}), wpath)
    env = dict(os.environ)
    for k in ("LD_PRELOAD", "CLICORPUS_WRAP", "ASAN_OPTIONS", "UBSAN_OPTIONS"):
        env.pop(k, None)
    env["TMPDIR"] = str(top)
    env.update(extra_env)
    path_dirs: list[str] = []
    if case.get("stubs"):
        stubs = top / "stubs"
        stubs.mkdir()
        for name, script in case["stubs"].items():
            s = stubs / name
            s.write_bytes(to_bytes(script, wpath))
            s.chmod(0o755)
        path_dirs.append(str(stubs))
    if restrict_path:
        safe = top / "safe-bin"
        safe.mkdir()
        for cmd in HARMLESS:
            real = shutil.which(cmd)
            if real:
                os.symlink(real, safe / cmd)
        path_dirs.append(str(safe))
        env["PATH"] = ":".join(path_dirs)
    elif path_dirs:
        env["PATH"] = ":".join(path_dirs + [env.get("PATH", "")])
    for k, v in case.get("env", {}).items():
        if v is None:
            env.pop(k, None)
        elif not (restrict_path and k == "PATH"):
            env[k] = to_bytes(v, wpath).decode(errors="surrogateescape")
    # the child's environment as bytes, so no value is recoded
    benv = {os.fsencode(k): os.fsencode(v) for k, v in env.items()}
    argv0 = to_bytes(case["argv0"], wpath) if "argv0" in case else program.name.encode()
    args = [argv0] + [to_bytes(a, wpath) for a in case.get("args", [])]

    stdin_bytes = to_bytes(case["stdin"], wpath) if "stdin" in case else None
    stdin_from = case.get("stdin_from", "pipe" if stdin_bytes is not None else "null")
    stdout_to = case.get("stdout_to", "pipe")
    merge = bool(case.get("merge"))
    close_fds: list[int] = []
    opened: list = []
    if stdin_from == "pipe":
        stdin = subprocess.PIPE
    elif stdin_from == "file":
        (top / "stdin").write_bytes(stdin_bytes or b"")
        stdin = open(top / "stdin", "rb")
        opened.append(stdin)
    elif stdin_from == "closed":
        stdin = subprocess.DEVNULL
        close_fds.append(0)
    else:
        stdin = subprocess.DEVNULL
    out_file = None
    if stdout_to in ("pipe", "tty"):
        stdout = subprocess.PIPE
    elif stdout_to in ("file", "file_rw"):
        out_file = top / "stdout"
        stdout = open(out_file, "w+b")
        opened.append(stdout)
    elif stdout_to == "full":
        stdout = open("/dev/full", "wb")
        opened.append(stdout)
    elif stdout_to == "closed":
        stdout = subprocess.DEVNULL
        close_fds.append(1)
    else:
        stdout = subprocess.DEVNULL
    stderr = subprocess.STDOUT if merge else subprocess.PIPE
    limit = case.get("stdout_limit")

    def child_setup() -> None:
        for fd in close_fds:
            os.close(fd)

    t_limit = min(float(case.get("timeout", 10)), timeout)
    proc = subprocess.Popen(args, executable=str(program), cwd=wpath, env=benv, stdin=stdin,
                            stdout=stdout, stderr=stderr, start_new_session=True,
                            preexec_fn=child_setup if close_fds else None)
    for f in opened:
        f.close()
    outcome = Outcome(pid=proc.pid, work=wpath)
    bufs = {"stdout": bytearray(), "stderr": bytearray()}
    sel = selectors.DefaultSelector()
    if proc.stdout is not None:
        sel.register(proc.stdout, selectors.EVENT_READ, "stdout")
    if proc.stderr is not None:
        sel.register(proc.stderr, selectors.EVENT_READ, "stderr")
    pending = memoryview(stdin_bytes or b"")
    if proc.stdin is not None:
        fcntl.fcntl(proc.stdin, fcntl.F_SETFL, os.O_NONBLOCK)
        if len(pending):
            sel.register(proc.stdin, selectors.EVENT_WRITE, "stdin")
        else:
            proc.stdin.close()
    deadline = time.monotonic() + t_limit
    ended_at = None
    while sel.get_map():
        now = time.monotonic()
        if proc.poll() is not None and ended_at is None:
            ended_at = now
        if now > deadline or (ended_at is not None and now - ended_at > min(2.0, float(case.get("linger", 2)))):
            if proc.poll() is None:
                outcome.timed_out = True
            break
        for key, _ in sel.select(timeout=0.05):
            if key.data == "stdin":
                try:
                    n = os.write(key.fileobj.fileno(), pending[:65536])
                    pending = pending[n:]
                except (BrokenPipeError, BlockingIOError) as e:
                    if isinstance(e, BlockingIOError):
                        continue
                    pending = pending[:0]
                if not len(pending):
                    sel.unregister(key.fileobj)
                    key.fileobj.close()
                continue
            chunk = os.read(key.fileobj.fileno(), 65536)
            buf = bufs[key.data]
            if not chunk:
                sel.unregister(key.fileobj)
                continue
            buf += chunk
            if key.data == "stdout" and limit is not None and len(buf) >= limit:
                del buf[limit:]
                sel.unregister(key.fileobj)
                key.fileobj.close()
            elif len(buf) > OUTPUT_LIMIT:
                del buf[OUTPUT_LIMIT:]
                outcome.too_much = True
                sel.unregister(key.fileobj)
                key.fileobj.close()
        if outcome.too_much:
            break
    if not outcome.timed_out and not outcome.too_much:
        # its pipes are closed; it may not have been reaped yet, or it may
        # run on without them: wait for it until the deadline
        try:
            proc.wait(timeout=max(0.0, deadline - time.monotonic()))
        except subprocess.TimeoutExpired:
            outcome.timed_out = True
    if proc.poll() is None:
        try:
            os.killpg(proc.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
    rc = proc.wait()
    try:
        os.killpg(proc.pid, signal.SIGKILL)  # what it left behind
    except (ProcessLookupError, PermissionError):
        pass
    for f in (proc.stdin, proc.stdout, proc.stderr):
        if f is not None and not f.closed:
            f.close()
    if not outcome.timed_out and not outcome.too_much:
        if rc < 0:
            outcome.signal = -rc
        else:
            outcome.status = rc
    outcome.stdout = bytes(bufs["stdout"])
    outcome.stderr = bytes(bufs["stderr"])
    if out_file is not None:
        outcome.stdout = out_file.read_bytes()[:OUTPUT_LIMIT]
    outcome.files = _left(work)
    return outcome
