"""A throw-away FerretDB server (SQLite backend) for tests, and its installer.

    python tests/ferretdb.py install [DEST]   # build FerretDB v1.24.2 into DEST (default: GOPATH/bin)

The installer exists because a plain ``go install .../cmd/ferretdb@v1.24.2`` binary panics at
start-up: the module source lacks the build/version/version.txt that the release build writes.
It builds from the module source with that file added.
"""
import os
import pathlib
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time

VERSION = "v1.24.2"
MODULE = "github.com/FerretDB/FerretDB"


def _gopath_bin():
    try:
        gopath = subprocess.run(["go", "env", "GOPATH"], capture_output=True, text=True,
                                check=True).stdout.strip()
    except (OSError, subprocess.CalledProcessError):
        return None
    return pathlib.Path(gopath) / "bin" / "ferretdb" if gopath else None


def locate():
    """KESTRUM_FERRETDB, else ``ferretdb`` on PATH, else GOPATH/bin/ferretdb; None if absent."""
    env = os.environ.get("KESTRUM_FERRETDB")
    if env:
        return env
    found = shutil.which("ferretdb")
    if found:
        return found
    candidate = _gopath_bin()
    return str(candidate) if candidate is not None and candidate.exists() else None


def _free_port():
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class FerretDB:
    """One server process on a free loopback port, its data in a temporary folder."""

    def __init__(self, binary):
        self.binary = binary
        self.folder = tempfile.mkdtemp(prefix="kestrum-ferretdb-")
        self.port = _free_port()
        self.uri = f"mongodb://127.0.0.1:{self.port}/"
        self.log_path = os.path.join(self.folder, "ferretdb.log")
        self.process = None

    def start(self, timeout=30.0):
        import pymongo

        data = os.path.join(self.folder, "data")
        os.makedirs(data, exist_ok=True)  # a restart keeps what the server stored
        self._log = open(self.log_path, "ab")
        self.process = subprocess.Popen(
            [self.binary, "--handler=sqlite", f"--sqlite-url=file:{data}/",
             f"--listen-addr=127.0.0.1:{self.port}", "--debug-addr=-", "--telemetry=disable",
             f"--state-dir={self.folder}", "--log-level=warn"],
            stdout=self._log, stderr=subprocess.STDOUT)
        deadline = time.monotonic() + timeout
        while True:
            if self.process.poll() is not None:
                raise RuntimeError(f"FerretDB exited with code {self.process.returncode}:\n{self.log()}")
            try:
                client = pymongo.MongoClient(self.uri, serverSelectionTimeoutMS=500)
                client.admin.command("ping")
                client.close()
                return self
            except pymongo.errors.PyMongoError:
                if time.monotonic() > deadline:
                    self.stop()
                    raise RuntimeError(f"FerretDB did not answer within {timeout} s:\n{self.log()}")
                time.sleep(0.1)

    def pause(self):
        """The server stops answering (its process stopped), keeping its connections open."""
        os.kill(self.process.pid, signal.SIGSTOP)

    def resume(self):
        os.kill(self.process.pid, signal.SIGCONT)

    def restart(self, timeout=30.0):
        """Kills the server at once, whatever it was doing, and starts it again on its data and port."""
        self.process.kill()
        self.process.wait()
        self._log.close()
        return self.start(timeout)

    def log(self):
        try:
            return pathlib.Path(self.log_path).read_text(errors="replace")[-4000:]
        except OSError:
            return ""

    def stop(self):
        if self.process is not None and self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        if getattr(self, "_log", None):
            self._log.close()
        shutil.rmtree(self.folder, ignore_errors=True)


GO_MISSING = ("Building FerretDB {version} for the cache tests needs the Go toolchain, version 1.24 or "
              "newer, and `go` is not on PATH. Install Go (a distribution's package may be too old; "
              "the Go project publishes current releases), put its bin folder on PATH and run this "
              "again; or copy a FerretDB built by this script on another machine to {dest}.")


def install(dest=None):
    """Builds FerretDB VERSION from the Go module source into ``dest`` and returns its path."""
    if shutil.which("go") is None:
        raise RuntimeError(GO_MISSING.format(version=VERSION, dest=dest or "GOPATH/bin/ferretdb"))
    dest = pathlib.Path(dest).resolve() if dest else _gopath_bin()
    if dest is None:
        raise RuntimeError("`go env GOPATH` gave no folder: name the destination, "
                           "python tests/ferretdb.py install DEST")
    if dest.is_dir():
        dest = dest / "ferretdb"
    with tempfile.TemporaryDirectory() as work:
        info = subprocess.run(["go", "mod", "download", "-json", f"{MODULE}@{VERSION}"],
                              capture_output=True, text=True, check=True, cwd=work)
        import json

        source = json.loads(info.stdout)["Dir"]
        tree = pathlib.Path(work) / "src"
        shutil.copytree(source, tree)
        for path in tree.rglob("*"):
            path.chmod(path.stat().st_mode | 0o200)
        (tree / "build" / "version" / "version.txt").write_text(VERSION + "\n")
        dest.parent.mkdir(parents=True, exist_ok=True)
        subprocess.run(["go", "build", "-o", str(dest), "./cmd/ferretdb"], cwd=tree, check=True,
                       env={**os.environ, "GOFLAGS": "-mod=mod"})
    return str(dest)


if __name__ == "__main__":
    if len(sys.argv) >= 2 and sys.argv[1] == "install":
        try:
            print(install(sys.argv[2] if len(sys.argv) > 2 else None))
        except RuntimeError as exc:
            sys.exit(str(exc))
    else:
        sys.exit(__doc__)
