"""Reuse of finished work and the job list through the tool, with the
reference engine: a byte-identical copy of a song under another name gets the
first job's stems without an engine run, --fresh runs the engine again, and
`harlune jobs` lists and removes job folders (never anything else).

Needs the built tool (HARLUNE_CLI, set by CTest); skips with a reason otherwise."""

import json
import os
import shutil
import subprocess
import time

import pytest


@pytest.fixture(scope="module")
def tool(tmp_path_factory, cli, reference_engine, demo_folder):
    root = tmp_path_factory.mktemp("jobs_cli")
    env = dict(os.environ, HRL_ENGINE_ROOT=str(reference_engine), HRL_PLUGIN_JOBS_ROOT=str(root / "Jobs"))
    env.pop("HRL_DESKTOP_ROOT", None)
    return cli, root, env, demo_folder / "demo_song.wav"


def harlune(tool, *args):
    cli, _, env, _ = tool
    done = subprocess.run([cli, *[str(a) for a in args]], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                          env=env, timeout=900)
    return done.returncode, done.stdout.decode("utf-8"), done.stderr.decode("utf-8", "replace")


def extract(tool, song, *flags):
    started = time.monotonic()
    code, out, err = harlune(tool, "extract", song, "--json", *flags)
    assert code == 0, err
    return json.loads(out), time.monotonic() - started


def test_same_audio_is_reused_edited_audio_and_fresh_are_not(tool):
    _, root, _, song = tool
    first, _ = extract(tool, song)
    assert first["reused"] is False and first["state"] == "complete"

    copy = root / "renamed copy.wav"
    shutil.copyfile(song, copy)
    again, seconds = extract(tool, copy)
    print("reused extraction took %.3f s" % seconds)
    assert again["reused"] is True
    assert again["jobFolder"] == first["jobFolder"]
    assert again["vocals"] == first["vocals"]

    fresh, _ = extract(tool, copy, "--fresh")
    assert fresh["reused"] is False and fresh["jobFolder"] != first["jobFolder"]

    # One changed sample: the bytes differ, so the engine runs.
    edited = root / "edited.wav"
    data = bytearray(song.read_bytes())
    data[-2] ^= 0x01
    edited.write_bytes(bytes(data))
    other, _ = extract(tool, edited)
    assert other["reused"] is False

    # Stems that no longer exist are never offered again.
    os.remove(first["vocals"])
    latest, _ = extract(tool, song)
    assert latest["reused"] is True and latest["jobFolder"] == fresh["jobFolder"]


def test_jobs_lists_and_removes_only_job_folders(tool):
    _, root, _, song = tool
    extract(tool, song)
    code, out, err = harlune(tool, "jobs", "--json")
    assert code == 0, err
    listing = json.loads(out)
    assert listing["jobsRoot"] == str(root / "Jobs")
    assert listing["jobs"] and listing["totalBytes"] == sum(j["bytes"] for j in listing["jobs"])
    job = listing["jobs"][0]
    assert job["id"].startswith("job_") and len(job["id"]) == 36 and job["bytes"] > 0
    assert job["kept"] is False and job["keptFor"] == []
    assert any(j["song"] == song.name for j in listing["jobs"])

    code, out, err = harlune(tool, "jobs")
    assert code == 0 and "job folders" in out

    outside = root / "precious"
    outside.mkdir()
    (root / "Jobs" / "notes").mkdir()
    for bad in ("../precious", "notes", "job_" + "0" * 32, str(outside)):
        code, _, err = harlune(tool, "jobs", "--remove", bad)
        assert code == 1 and "not a job folder" in err, bad
    assert outside.is_dir() and (root / "Jobs" / "notes").is_dir()

    code, out, err = harlune(tool, "jobs", "--remove", job["id"])
    assert code == 0, err
    assert not os.path.exists(job["path"])
    code, out, _ = harlune(tool, "jobs", "--json")
    assert job["id"] not in [j["id"] for j in json.loads(out)["jobs"]]
