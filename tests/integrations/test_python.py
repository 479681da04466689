# The Python module over the library: renders and reads held to the program's bytes, exact
# seeks, errors, songs side by side, and where the module under test was imported from.
import inspect
import json
import os
import sys

import numpy
import pytest

import tickplay
from conftest import SAMPLE_RATE, env, manual_block, program_frames, run


def frames_of(raw):
    return numpy.frombuffer(raw, dtype="<f4").reshape(-1, 2)


def test_the_module_under_test_is_imported():
    assert os.path.dirname(tickplay.__file__) == os.path.join(env("TICKPLAY_MODULE_DIR"),
                                                              "tickplay")


def test_every_public_function_has_a_docstring():
    missing = []
    for name, value in vars(tickplay).items():
        if name.startswith("_") and name != "__init__" or not callable(value):
            continue
        if not inspect.getdoc(value):
            missing.append(name)
        if inspect.isclass(value):
            for member, attribute in vars(value).items():
                if (callable(attribute) or isinstance(attribute, property)) and \
                        not inspect.getdoc(attribute) and \
                        (not member.startswith("_") or member in ("__init__", "__del__")):
                    missing.append(name + "." + member)
    assert missing == []


# (render's keywords, the program's options)
RENDERS = [
    ({}, ["--loops", "1"]),
    ({"loops": 2, "fade": 3.5, "gain": -6.0, "declick": 5.0},
     ["--loops", "2", "--fade", "3.5", "--gain", "-6", "--declick", "5"]),
    ({"start": 10.0}, ["--loops", "1", "--start", "10"]),
]


@pytest.mark.parametrize("keywords,options", RENDERS)
@pytest.mark.parametrize("song", ["demo.song", "demo.txt"])
def test_render_gives_the_programs_frames(song, keywords, options, song_files, run_dir):
    path = song_files[song]
    expected = frames_of(program_frames(path, options, run_dir))
    cwd = os.getcwd()
    os.chdir(run_dir)  # the build's library finds the build's data from there
    try:
        from_path = tickplay.render(path, **keywords)
        from_bytes = tickplay.render(open(path, "rb").read(), **keywords)
    finally:
        os.chdir(cwd)
    assert from_path.dtype == numpy.float32 and from_path.shape == expected.shape
    assert from_path.tobytes() == expected.tobytes()
    assert from_bytes.tobytes() == expected.tobytes()


@pytest.fixture(scope="module")
def demo(song_files, run_dir):
    """The demo's path, its frames played once with no fade, and a way to open it."""
    path = song_files["demo.song"]
    frames = frames_of(program_frames(path, ["--loops", "1"], run_dir))
    data_dir = os.path.join(run_dir, "data") if os.path.isdir(os.path.join(run_dir, "data")) \
        else None

    def open_song(source=path):
        song = tickplay.Song(source, data_dir=data_dir)
        song.loops = 1
        return song

    return path, frames, open_song


def test_read_in_uneven_blocks_gives_the_programs_frames(demo):
    _, frames, open_song = demo
    song = open_song()
    assert song.length == len(frames)
    blocks = []
    for size in [1, 4095, 48000, 7]:
        blocks.append(song.read(size))
    while True:
        block = song.read(100000)
        blocks.append(block)
        if len(block) < 100000:
            break
    assert song.read(10).shape == (0, 2)  # after the end
    assert numpy.concatenate(blocks).tobytes() == frames.tobytes()
    assert song.position == len(frames)


@pytest.mark.parametrize("frame", [0, 1, 5999, 6000, 123457, -1, "end", "past", "far past",
                                   "past int64"])
def test_seek_frame_is_exact(frame, demo):
    _, frames, open_song = demo
    frame = {"end": len(frames), "past": len(frames) + 5, "far past": 10**12,
             "past int64": 2**64 + 5, -1: len(frames) - 1}.get(frame, frame)
    song = open_song()
    song.read(250000)  # seek back as well as on
    song.seek_frame(frame)
    assert song.position == min(frame, len(frames))  # past the end: at the end
    rest = song.read(len(frames) + 10)
    assert rest.tobytes() == frames[frame:].tobytes()


@pytest.mark.parametrize("seconds,frame", [(10, 480000), (0.5, 24000), (1 / 48000, 1),
                                           (0.00003, 1)])  # between frames: the one before
def test_seek_in_seconds_goes_to_the_frame_that_starts_there(seconds, frame, demo):
    _, frames, open_song = demo
    song = open_song()
    song.seek(seconds)
    assert song.position == frame
    assert song.read(1000).tobytes() == frames[frame:frame + 1000].tobytes()


def test_two_songs_read_interleaved_give_what_each_gives_alone(demo, song_files):
    path, frames, open_song = demo
    tuning_alone = tickplay.render(song_files["tuning.song"], loops=1, fade=2.0,
                                   data_dir=os.path.join(env("TICKPLAY_RUN_DIR"), "data")
                                   if os.path.isdir(os.path.join(env("TICKPLAY_RUN_DIR"),
                                                                 "data")) else None)
    a = open_song()
    b = tickplay.Song(open(song_files["tuning.song"], "rb").read(),
                      data_dir=a.info["data_folder"])
    b.loops, b.fade = 1, 2.0
    parts_a, parts_b = [], []
    for size in [3000, 17, 48000, 1] * 30:
        parts_a.append(a.read(size))
        parts_b.append(b.read(size + 1))
    parts_a.append(a.read(len(frames)))
    parts_b.append(b.read(len(tuning_alone)))
    assert numpy.concatenate(parts_a).tobytes() == frames.tobytes()
    assert numpy.concatenate(parts_b).tobytes() == tuning_alone.tobytes()


def test_settings_are_properties_and_length_is_none_when_endless(demo):
    _, frames, open_song = demo
    song = open_song()
    song.loops = 0
    assert song.loops == 0 and song.length is None
    song.loops, song.fade, song.gain, song.declick, song.mute, song.threads = 2, 1.5, -3.0, 2.0, 5, 3
    assert (song.loops, song.fade, song.gain, song.declick, song.mute, song.threads) == \
        (2, 1.5, -3.0, 2.0, 5, 3)
    assert song.length > len(frames)


@pytest.mark.parametrize("name,value", [("loops", -1), ("fade", 4000.0), ("gain", 30.0),
                                        ("declick", 21.0), ("mute", 1 << 16), ("threads", 0)])
def test_a_setting_out_of_range_raises_and_changes_nothing(name, value, demo):
    song = demo[2]()
    before = getattr(song, name)
    with pytest.raises(tickplay.Error):
        setattr(song, name, value)
    assert getattr(song, name) == before


def test_what_the_library_refuses_raises_error_with_its_message(song_files, tmp_path):
    cut = open(song_files["cut.song"], "rb").read()
    with pytest.raises(tickplay.Error, match=r"^<memory>: not a song file: it ends inside its header$"):
        tickplay.Song(cut)
    with pytest.raises(tickplay.Error, match=r"^%s: not a song file" % song_files["cut.song"]):
        tickplay.render(song_files["cut.song"])
    with pytest.raises(tickplay.Error, match=r":3: loop end 'sixteen' is not a number$"):
        tickplay.Song(song_files["mistake.txt"])
    missing = str(tmp_path / "missing.song")
    with pytest.raises(tickplay.Error, match=r"^%s: No such file or directory$" % missing):
        tickplay.Song(missing)
    with pytest.raises(tickplay.Error):
        tickplay.Song(song_files["demo.song"], data_dir=song_files["demo.song"])  # no folder
    with pytest.raises(tickplay.Error):
        tickplay.render(song_files["demo.song"], loops=0)  # no end
    song = tickplay.Song(song_files["demo.song"])
    song.close()
    with pytest.raises(tickplay.Error):
        song.read(1)


def test_info_is_what_info_json_prints(song_files, run_dir):
    path = song_files["demo.txt"]
    printed = json.loads(run([env("TICKPLAY_PROGRAM"), "--info", "--json", path], run_dir)[1])
    cwd = os.getcwd()
    os.chdir(run_dir)
    try:
        info = tickplay.Song(path).info
    finally:
        os.chdir(cwd)
    for key in info:
        if key != "data_folder":
            assert info[key] == printed[key], key
    assert info["title"] == "Tick Tock Lanterns"
    assert tickplay.Song(open(path, "rb").read()).info["path"] is None


def test_the_manuals_example_runs(example_folder):
    example = manual_block("Python: the `tickplay` module", "python")
    assert len(example) == 5
    (example_folder / "example.py").write_text("\n".join(example) + "\n")
    out = run([sys.executable, "example.py"], str(example_folder))[1].decode().splitlines()
    frames = frames_of(program_frames("songs/demo.song", ["--loops", "1"], str(example_folder)))
    peak = numpy.abs(frames).max()
    assert out == ["(%d, 2) float32" % len(frames), "peak %.1f dBFS" % (20 * numpy.log10(peak))]
