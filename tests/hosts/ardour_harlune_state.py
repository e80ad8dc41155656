"""Reads and writes Harlune's saved state inside an Ardour 7 session file.

Ardour keeps a VST3 plug-in's state in the session file itself: the <chunk>
of the processor's <vst3> node is base64 of a VST3 preset blob ("VST3",
version, class id, offset of the chunk list; the component state "Comp" and
perhaps the controller state "Cont"; the chunk list). Harlune's component
state is JUCE's binary XML ("VC2!", length, UTF-8 text, NUL) of the
"HRL_STATE" root, followed by whatever the VST3 wrapper appends.

  inject SESSION JOB.json SONG
                            puts a session element into Harlune's saved state
                            that names the finished job `harlune extract
                            --midi --json` described in JOB.json (song, job
                            folder, the five MIDI files) and a voice-clone
                            test render that was deleted since;
  check SESSION JOB.json SONG
                            exit 0 when Harlune's state in SESSION was written
                            by a processor that restored that job: song, job
                            folder and MIDI files named, and the deleted
                            render dropped (a processor still restoring saves
                            the element as it was loaded, render included);
                            exit 3 while the render is still named; exit 1
                            on anything else.
"""

import base64
import json
import struct
import sys
import xml.etree.ElementTree as ET

MIDI_KEYS = [("drums", "drums"), ("bass", "bass"), ("melody", "vocalMelody"), ("chords", "chords"),
             ("complete", "complete")]
JUCE_XML_MAGIC = b"VC2!"


def harlune_chunk(session):
    for proc in session.iter("Processor"):
        if proc.get("type") == "vst3" and proc.get("name") == "Harlune":
            chunk = proc.find("vst3/chunk")
            if chunk is not None and chunk.text:
                return chunk
    raise SystemExit("no saved Harlune state in the session")


def split_preset(blob):
    """(class id, [(chunk id, bytes)]) of a VST3 preset blob."""
    if blob[:4] != b"VST3":
        raise SystemExit("the saved state is not a VST3 preset blob")
    class_id = blob[8:40]
    (list_at,) = struct.unpack_from("<q", blob, 40)
    if blob[list_at:list_at + 4] != b"List":
        raise SystemExit("the saved state has no chunk list")
    (count,) = struct.unpack_from("<i", blob, list_at + 4)
    chunks = []
    for i in range(count):
        name, offset, size = struct.unpack_from("<4sqq", blob, list_at + 8 + i * 20)
        chunks.append((name, blob[offset:offset + size]))
    return class_id, chunks


def join_preset(class_id, chunks):
    body, entries, offset = b"", b"", 48
    for name, data in chunks:
        entries += struct.pack("<4sqq", name, offset, len(data))
        body += data
        offset += len(data)
    listing = b"List" + struct.pack("<i", len(chunks)) + entries
    return b"VST3" + struct.pack("<i", 1) + class_id + struct.pack("<q", 48 + len(body)) + body + listing


def split_component(data):
    """(the HRL_STATE root, the bytes the wrapper appended after it)."""
    if data[:4] != JUCE_XML_MAGIC:
        raise SystemExit("Harlune's component state is not JUCE's binary XML")
    (length,) = struct.unpack_from("<i", data, 4)
    root = ET.fromstring(data[8:8 + length].decode("utf-8"))
    if root.tag != "HRL_STATE":
        raise SystemExit("Harlune's state root is " + root.tag)
    return root, data[8 + length + 1:]


def join_component(root, tail):
    text = ET.tostring(root, encoding="unicode").encode("utf-8")
    return JUCE_XML_MAGIC + struct.pack("<i", len(text)) + text + b"\0" + tail


def read_state(path):
    tree = ET.parse(path)
    chunk = harlune_chunk(tree.getroot())
    class_id, chunks = split_preset(base64.b64decode(chunk.text))
    component = dict(chunks).get(b"Comp")
    if component is None:
        raise SystemExit("the saved state has no component state")
    root, tail = split_component(component)
    return tree, chunk, class_id, chunks, root, tail


def deleted_render(job):
    return job["jobFolder"] + "/stems/vocals_singer_replaced_systemtest.wav"


def inject(path, job):
    tree, chunk, class_id, chunks, root, tail = read_state(path)
    for old in root.findall("HRL_SESSION"):
        root.remove(old)
    element = ET.SubElement(root, "HRL_SESSION", version="1", source=job["song"], jobFolder=job["jobFolder"])
    ET.SubElement(element, "MIDI", {key: job["midi"][name] for key, name in MIDI_KEYS})
    ET.SubElement(element, "VOICE_CLONE", test=deleted_render(job), shift="0", registerDelta="0.0")
    ET.SubElement(element, "EDITOR", language="en", scale="100")
    component = join_component(root, tail)
    chunks = [(name, component if name == b"Comp" else data) for name, data in chunks]
    # Only the chunk's text changes: the rest of the file stays byte for
    # byte as Ardour wrote it.
    with open(path, encoding="utf-8") as f:
        text = f.read()
    if text.count(chunk.text) != 1:
        raise SystemExit("Harlune's state is not unique in the session file")
    text = text.replace(chunk.text, base64.b64encode(join_preset(class_id, chunks)).decode("ascii"))
    with open(path, "w", encoding="utf-8") as f:
        f.write(text)
    print("ARDOUR_CHECK|injected|%s|%s" % (job["song"], job["jobFolder"]))


def check(path, job):
    element = read_state(path)[4].find("HRL_SESSION")
    if element is None:
        print("ARDOUR_CHECK|FAIL|the re-saved state has no session element")
        return 1
    if element.find("VOICE_CLONE") is not None:
        return 3
    midi = element.find("MIDI")
    named = {
        "song": element.get("source") == job["song"],
        "job folder": element.get("jobFolder") == job["jobFolder"],
        "5 MIDI files": midi is not None and all(midi.get(k) == job["midi"][n] for k, n in MIDI_KEYS),
    }
    missing = [what for what, ok in named.items() if not ok]
    if missing:
        print("ARDOUR_CHECK|FAIL|the restored state lost: " + ", ".join(missing))
        print(ET.tostring(element, encoding="unicode"))
        return 1
    print("ARDOUR_CHECK|restored|song, stems of the job, 5 MIDI files; deleted clone render dropped")
    return 0


if __name__ == "__main__":
    command, session_file, job_file, song = sys.argv[1:5]
    with open(job_file, encoding="utf-8") as f:
        finished = json.load(f)
    finished["song"] = song
    if command == "inject":
        inject(session_file, finished)
        sys.exit(0)
    sys.exit(check(session_file, finished))
