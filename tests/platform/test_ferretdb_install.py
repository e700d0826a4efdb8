import os
import subprocess
import sys

INSTALLER = os.path.join(os.path.dirname(__file__), os.pardir, "ferretdb.py")


def test_a_missing_go_toolchain_is_named_with_what_to_install(tmp_path):
    """Not a bare FileNotFoundError: the message names Go, its version and where the binary goes."""
    dest = tmp_path / "tools" / "ferretdb"
    run = subprocess.run([sys.executable, INSTALLER, "install", str(dest)], capture_output=True, text=True,
                         env={**os.environ, "PATH": str(tmp_path)}, timeout=60)
    assert run.returncode == 1
    assert "Traceback" not in run.stderr
    assert "needs the Go toolchain, version 1.24 or newer" in run.stderr
    assert str(dest) in run.stderr
    assert not dest.exists()
