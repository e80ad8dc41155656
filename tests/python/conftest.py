"""Fixtures the end-to-end tests share: the reference engine, installed once
per test session, and the generated 16-second demo song with its reference
voice."""

import os
import pathlib
import subprocess
import sys

import pytest

REPO = pathlib.Path(__file__).resolve().parents[2]
INSTALLER = REPO / "reference-engine" / "install.sh"
SYSTEM_PYTHON = "/usr/bin/python3" if os.path.exists("/usr/bin/python3") else sys.executable


@pytest.fixture(scope="session")
def cli():
    """The built harlune tool; the tests that drive it skip without it."""
    path = os.environ.get("HARLUNE_CLI", "")
    if not path or not os.access(path, os.X_OK):
        pytest.skip("HARLUNE_CLI does not name the built harlune tool (run through CTest)")
    return path


@pytest.fixture(scope="session")
def reference_engine(tmp_path_factory):
    """The folder the reference engine was installed into. Tests that use it
    skip, with the installer's last words, when it cannot be installed."""
    if not INSTALLER.is_file():
        pytest.skip("the reference engine is not in this checkout (reference-engine/install.sh)")
    engine = tmp_path_factory.mktemp("reference_engine") / "engine"
    installed = subprocess.run(["sh", str(INSTALLER), str(engine)], stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                               env=dict(os.environ, HRL_ENGINE_PYTHON=SYSTEM_PYTHON), timeout=600)
    if installed.returncode != 0:
        pytest.skip("the reference engine could not be installed: "
                    + installed.stdout.decode("utf-8", "replace").strip()[-400:])
    return engine


@pytest.fixture(scope="session")
def demo_folder(tmp_path_factory):
    """A folder with scripts/make_demo_song.py's demo_song.wav (16 s) and
    reference_voice.wav (12 s)."""
    demo = tmp_path_factory.mktemp("demo")
    subprocess.run([SYSTEM_PYTHON, str(REPO / "scripts" / "make_demo_song.py"), str(demo), "--seconds", "16"],
                   check=True, stdout=subprocess.DEVNULL, timeout=120)
    return demo
