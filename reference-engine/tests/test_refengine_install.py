"""install.sh lays out an engine root the plug-in accepts, and is safe to rerun."""

import json
import os

import refengine_helpers as h


def venv_pythons(root):
    return [
        os.path.join(root, "runtimes", "vocal-extraction-" + h.VOCAL_RUNTIME, "venv", "bin", "python"),
        os.path.join(root, "runtimes", h.ENGINE_VERSION, "venv", "bin", "python"),
        os.path.join(root, "runtimes", h.SANITISED_VERSION, "venv", "bin", "python"),
        os.path.join(root, ".seed-vc-venv", "bin", "python"),
    ]


def test_engine_root_layout_and_manifest(engine):
    root = engine.root
    with open(os.path.join(root, "engine_manifest.json"), encoding="utf-8") as handle:
        manifest = json.load(handle)
    assert manifest["engineVersion"] == h.ENGINE_VERSION
    comps = manifest["components"]
    assert comps["vocalExtractionRuntime"] == h.VOCAL_RUNTIME
    assert comps["vocalExtractionModel"] == h.MODEL_ID
    assert comps["singerReplacementOctaveSelectionContract"] == "user-selectable-octave-register-v1"
    # honest about what it is
    assert "not an AI model" in manifest["description"]
    for python in venv_pythons(root):
        assert os.access(python, os.X_OK), python
        with open(os.path.join(os.path.dirname(os.path.dirname(python)), "pyvenv.cfg")) as cfg:
            assert "include-system-site-packages = true" in cfg.read()
    for name in ("extract_vocals_roformer.py", "separate.py", "analyze_midi.py", "analyze_tonal.py",
                 "midi_multi_engine.py", "render_direct_singing_voice_conversion.py", "hrl_refdsp.py",
                 "hrl_separation.py", "hrl_voice_split.py", os.path.join("librosa", "__init__.py"),
                 os.path.join("librosa", "onset.py")):
        assert os.path.isfile(os.path.join(root, name)), name
    # the "checkpoint" is the separator's parameter set, and the separator loads
    # it; the earlier centre-mask parameters stay installed beside it
    import hrl_separation
    import hrl_voice_split

    for model, kind in ((h.MODEL_ID, hrl_voice_split.PARAMS_FORMAT),
                        (h.CENTRE_MASK_MODEL_ID, hrl_separation.PARAMS_FORMAT)):
        ckpt = os.path.join(root, "vocal_models", model, "vocals_mel_band_roformer.ckpt")
        assert hrl_separation.load_model(ckpt)["format"] == kind
        assert hrl_separation.model_path(root, model) == ckpt


def test_rerun_refreshes_files_keeps_good_venvs_and_repairs_broken_ones(engine):
    root = engine.root
    pythons = venv_pythons(root)
    cfgs = [os.path.join(os.path.dirname(os.path.dirname(p)), "pyvenv.cfg") for p in pythons]
    before = [os.stat(c).st_mtime_ns for c in cfgs[:-1]]
    script = os.path.join(root, "analyze_midi.py")
    with open(script, "a", encoding="utf-8") as handle:
        handle.write("# stale edit\n")
    os.remove(pythons[-1])  # a damaged .seed-vc-venv
    code, out = h.install(root)
    assert code == 0, out
    assert [os.stat(c).st_mtime_ns for c in cfgs[:-1]] == before
    assert os.access(pythons[-1], os.X_OK)
    with open(script, encoding="utf-8") as handle:
        assert "# stale edit" not in handle.read()
    with open(os.path.join(root, "engine_manifest.json"), encoding="utf-8") as handle:
        assert json.load(handle)["engineVersion"] == h.ENGINE_VERSION


def test_default_root_is_the_plugin_search_default():
    with open(os.path.join(h.REF_DIR, "install.sh"), encoding="utf-8") as handle:
        text = handle.read()
    assert 'ROOT=${1:-/opt/Harlune/engine}' in text
