"""Session fixtures of the reference engine tests."""

import os
import sys

import pytest

HERE = os.path.dirname(os.path.abspath(__file__))
if HERE not in sys.path:
    sys.path.insert(0, HERE)

from refengine_helpers import Engine, install  # noqa: E402


@pytest.fixture(scope="session")
def engine(tmp_path_factory):
    root = str(tmp_path_factory.mktemp("engine") / "Harlune" / "engine")
    code, out = install(root)
    assert code == 0, out
    return Engine(root)


@pytest.fixture
def job(tmp_path):
    """A vocal job folder laid out like the plug-in's: jobs root / job_<hex>."""
    folder = tmp_path / "jobs" / ("job_" + "0" * 32)
    folder.mkdir(parents=True)
    return folder


