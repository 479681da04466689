# The GStreamer plugin through GStreamer's own tools (gst-inspect-1.0, gst-launch-1.0,
# gst-discoverer-1.0) and, for seeks and queries, a pipeline built here with the Python
# bindings; every sample is held to the program's bytes.
import os
import re
import subprocess
import threading

import pytest

from conftest import SAMPLE_RATE, env, manual_block, program_frames, run


def launch(pipeline, gst_env, cwd, stdin=None, check=True, timeout=60):
    """gst-launch-1.0 -q PIPELINE (split on blanks; no blank inside a value)."""
    return run(["gst-launch-1.0", "-q"] + pipeline.split(), cwd, gst_env, stdin, check, timeout)


def launch_refused(pipeline, gst_env, cwd, error):
    """gst-launch-1.0 on a pipeline whose decoder refuses its song: exit status and standard
    error. When the element's error comes while gst-launch-1.0 waits for the pipeline to
    reach PLAYING, gst-launch-1.0 prints it ("pipeline doesn't want to preroll") and can then
    wait for ever, the element's task paused and every thread idle (about 1 run in 30 on a
    loaded machine). Such a run, once the element's error is out, is made again, up to three
    times; a run that stays without the error fails at once."""
    for _ in range(3):
        try:
            status, _, err = launch(pipeline, gst_env, cwd, check=False, timeout=20)
            return status, err
        except subprocess.TimeoutExpired as stayed:
            err = (stayed.stderr or b"").decode()
            assert error in err, "no error, and gst-launch-1.0 did not end: " + err
    pytest.fail("gst-launch-1.0 reported the error and stayed, three runs in a row")


def test_inspect_lists_the_element_its_properties_and_defaults(gst_env, run_dir):
    out = run(["gst-inspect-1.0", "tickplaydec"], run_dir, gst_env)[1].decode()
    plugin = os.path.join(env("TICKPLAY_PLUGIN_DIR"), "libgsttickplay.so")
    assert re.search(r"Filename\s+%s\n" % re.escape(plugin), out), out
    assert "Codec/Decoder/Audio" in out
    assert re.search(r"audio/x-tickplay-song", out)
    assert re.search(r"format: F32LE\s+rate: 48000\s+channels: 2\s+layout: interleaved", out)
    for name, kind, default in [("loops", "Integer", "2"), ("fade", "Double", "10"),
                                ("declick", "Double", "0"), ("gain", "Double", "0")]:
        assert re.search(r"\n  %s\s+:.*\n.*\n\s+%s\..*Default: +%s\s" % (name, kind, default),
                         out), name


# (song, the element's properties, the program's options): the element's defaults end a song
# as the program's default file render does.
RENDERS = [
    ("demo.song", "loops=1 fade=0", ["--loops", "1"]),
    ("demo.txt", "loops=1 fade=0", ["--loops", "1"]),
    ("tuning.song", "", []),
    ("demo.song", "loops=2 fade=3.5 gain=-6 declick=5",
     ["--loops", "2", "--fade", "3.5", "--gain", "-6", "--declick", "5"]),
]


@pytest.mark.parametrize("source", ["filesrc", "fdsrc"])  # pull mode, push mode
@pytest.mark.parametrize("song,properties,options", RENDERS)
def test_the_element_gives_the_programs_bytes(song, properties, options, source, song_files,
                                              gst_env, run_dir, tmp_path):
    out = tmp_path / "out.raw"
    path = song_files[song]
    if source == "filesrc":
        launch("filesrc location=%s ! tickplaydec %s ! filesink location=%s"
               % (path, properties, out), gst_env, run_dir)
    else:
        with open(path, "rb") as stdin:
            launch("fdsrc fd=0 ! tickplaydec %s ! filesink location=%s" % (properties, out),
                   gst_env, run_dir, stdin)
    expected = program_frames(path, options, run_dir)
    assert len(expected) > 0
    assert out.read_bytes() == expected


# padded.song has bytes after its end: only its extension says what it is.
@pytest.mark.parametrize("song", ["demo.song", "demo.txt", "tuning.txt", "padded.song"])
def test_uridecodebin_finds_the_element_by_type_finding(song, song_files, gst_env, run_dir,
                                                        tmp_path):
    out = tmp_path / "out.raw"
    uri = "file://" + song_files[song]
    launch("uridecodebin uri=%s ! filesink location=%s" % (uri, out), gst_env, run_dir)
    assert out.read_bytes() == program_frames(song_files[song], [], run_dir)


@pytest.mark.parametrize("song", ["tuning.song", "demo.txt"])
def test_playbin_and_gst_play_find_and_play_it(song, song_files, gst_env, run_dir, tmp_path):
    out = tmp_path / "out.raw"
    run(["gst-launch-1.0", "-q", "playbin", "uri=file://" + song_files[song],
         'audio-sink="filesink location=%s"' % out, "video-sink=fakesink"], run_dir, gst_env)
    assert out.read_bytes() == program_frames(song_files[song], [], run_dir)
    played = run(["gst-play-1.0", "--audiosink=fakesink", song_files[song]], run_dir,
                 gst_env)[1].decode()
    assert "Reached end of play list." in played


def nanoseconds_text(frames):
    """GStreamer's H:MM:SS.NNNNNNNNN of the time at which frame `frames` starts."""
    ns = frames * 1000000000 // SAMPLE_RATE
    return "%d:%02d:%02d.%09d" % (ns // 3600000000000, ns // 60000000000 % 60,
                                  ns // 1000000000 % 60, ns % 1000000000)


def test_the_discoverer_gives_the_librarys_duration(song_files, gst_env, run_dir, tmp_path):
    # 7 ms ticks: a length that is no whole number of seconds.
    short = tmp_path / "short.txt"
    short.write_text("wait 7\nloop 0 5\ntrack 0\ninstrument 0\n  0  A4  2  100  6\n")
    for path in (song_files["demo.song"], song_files["demo.txt"], str(short)):
        frames = len(program_frames(path, [], run_dir)) // 8
        out = run(["gst-discoverer-1.0", path], run_dir, gst_env)[1].decode()
        assert "Duration: %s\n" % nanoseconds_text(frames) in out, out


@pytest.mark.parametrize("song,message", [
    ("cut.song", "cut.song: not a song file: it ends inside its header"),
    ("mistake.txt", "mistake.txt:3: loop end 'sixteen' is not a number"),
])
def test_a_refused_song_is_an_error_with_the_librarys_message(song, message, song_files,
                                                              gst_env, run_dir, tmp_path):
    # async=false: with a sink that prerolls, gst-launch-1.0 stays after the error far more
    # often; the element's part is the error, checked here.
    error = "ERROR: from element /GstPipeline:pipeline0/GstTickplayDec:tickplaydec0: %s\n" % message
    status, err = launch_refused("filesrc location=%s ! tickplaydec ! filesink location=%s "
                                 "async=false" % (song_files[song], tmp_path / "out.raw"),
                                 gst_env, run_dir, error)
    assert status != 0
    assert error in err, err
    # The program, run on the file by its name, says the same.
    folder, name = os.path.split(song_files[song])
    status, _, err = run([env("TICKPLAY_PROGRAM"), "-q", "-o", "-", name], folder, check=False)
    assert status != 0 and err.startswith(message), err


def test_a_file_that_is_no_song_is_an_error_not_a_render_of_ages(song_files, gst_env, run_dir):
    # A text of 114 bytes reads as a binary song whose loop end lies millions of hours in.
    # (fakesink: rendered, it would fill a disk within a minute.)
    status, err = launch_refused("filesrc location=%s ! tickplaydec ! fakesink async=false"
                                 % song_files["notes.txt"], gst_env, run_dir,
                                 "ERROR: from element /GstPipeline:pipeline0/GstTickplayDec:"
                                 "tickplaydec0: notes.txt: its loop end")
    assert status != 0
    assert re.search(r"ERROR: from element /GstPipeline:pipeline0/GstTickplayDec:tickplaydec0: "
                     r"notes\.txt: its loop end, tick \d+, lies beyond 2 hours, the usual sign "
                     r"of a file that is not a song", err), err
    # The program refuses to render it too.
    status, out, err = run([env("TICKPLAY_PROGRAM"), "-q", "-o", "-", song_files["notes.txt"]],
                           run_dir, check=False)
    assert status == 1 and out == b"" and "the usual sign of a file that is not a song" in err


def test_a_song_read_from_a_file_descriptor_is_named_as_bytes(gst_env, run_dir):
    # fdsrc's URI is fd://0: the 0 is no file name.
    status, _, err = launch("fdsrc fd=0 ! tickplaydec ! fakesink async=false", gst_env, run_dir,
                            stdin=subprocess.DEVNULL, check=False)
    assert status != 0
    assert "tickplaydec0: <memory>: not a song file: it ends inside its header\n" in err, err


def wav_samples(path):
    """The bytes of a WAV file's data chunk."""
    data = open(path, "rb").read()
    at = 12
    while at < len(data):
        size = int.from_bytes(data[at + 4:at + 8], "little")
        if data[at:at + 4] == b"data":
            return data[at + 8:at + 8 + size]
        at += 8 + size + (size & 1)
    return b""


def test_the_manuals_wav_line_renders_the_programs_frames(example_folder, gst_env):
    lines = [l for l in manual_block("GStreamer: `tickplaydec`") if "wavenc" in l]
    assert len(lines) == 1
    run(lines[0].split(), str(example_folder), gst_env)
    # The element's de-click is off unless asked for.
    expected = program_frames("songs/demo.song", ["--declick", "0"], str(example_folder))
    assert wav_samples(example_folder / "demo.wav") == expected


# ---- A pipeline of our own: seeks, queries and tags -------------------------------------

@pytest.fixture(scope="module")
def Gst(gst_env):
    os.environ.update(gst_env)
    import gi
    gi.require_version("Gst", "1.0")
    from gi.repository import Gst
    Gst.init(None)
    return Gst


class Pipeline:
    """filesrc ! tickplaydec PROPERTIES ! appsink, prerolled in PAUSED."""

    def __init__(self, Gst, song, properties="", push=False):
        """push: the song comes from fdsrc (push mode) rather than filesrc (pull mode)."""
        self.Gst = Gst
        self.fd = os.open(song, os.O_RDONLY) if push else None
        source = "fdsrc fd=%d" % self.fd if push else "filesrc location=%s" % song
        self.pipeline = Gst.parse_launch(
            "%s ! tickplaydec name=dec %s ! appsink name=out sync=false" % (source, properties))
        self.sink = self.pipeline.get_by_name("out")
        self.pipeline.set_state(Gst.State.PAUSED)
        assert self.pipeline.get_state(30 * Gst.SECOND)[0] == Gst.StateChangeReturn.SUCCESS

    def seek(self, format, position):
        Gst = self.Gst
        assert self.pipeline.seek_simple(format, Gst.SeekFlags.FLUSH | Gst.SeekFlags.ACCURATE,
                                         position)
        assert self.pipeline.get_state(30 * Gst.SECOND)[0] == Gst.StateChangeReturn.SUCCESS

    def read(self, most=None):
        """The bytes of the buffers up to EOS (or `most` bytes), and the first one's time."""
        Gst = self.Gst
        self.pipeline.set_state(Gst.State.PLAYING)
        data, first = bytearray(), None
        while most is None or len(data) < most:
            sample = self.sink.emit("try-pull-sample", 30 * Gst.SECOND)
            if sample is None:
                assert self.sink.get_property("eos"), "neither a buffer nor the end"
                break
            buffer = sample.get_buffer()
            if first is None:
                first = buffer.pts
            data += buffer.extract_dup(0, buffer.get_size())
        return bytes(data), first

    def close(self):
        self.pipeline.set_state(self.Gst.State.NULL)
        if self.fd is not None:
            os.close(self.fd)


@pytest.fixture(scope="module")
def demo_once(song_files, run_dir):
    """The demo played once, with no fade: what every seek is cut from."""
    return program_frames(song_files["demo.song"], ["--loops", "1"], run_dir)


@pytest.mark.parametrize("push", [False, True])
def test_a_flushing_seek_to_10_s_gives_the_frames_of_start_10(push, Gst, song_files, run_dir):
    p = Pipeline(Gst, song_files["demo.song"], "loops=1 fade=0", push)
    p.seek(Gst.Format.TIME, 10 * Gst.SECOND)
    data, first = p.read()
    p.close()
    assert first == 10 * Gst.SECOND
    assert data == program_frames(song_files["demo.song"], ["--loops", "1", "--start", "10"],
                                  run_dir)


# Frames inside a tick, in both formats; 20833 ns is where frame 1 starts, 20834 ns lies
# inside it (the next frame starts at or after a time).
@pytest.mark.parametrize("format,position,frame", [
    ("DEFAULT", 123457, 123457), ("TIME", 20833, 1), ("TIME", 20834, 2),
    ("TIME", 2574999999999, None),  # past the end: nothing left
])
def test_seeks_are_exact_to_the_frame(format, position, frame, Gst, song_files, demo_once):
    p = Pipeline(Gst, song_files["demo.song"], "loops=1 fade=0")
    p.read(8 * 4096)  # play a little first: the seek goes back as well as on
    p.seek(getattr(Gst.Format, format), position)
    data, first = p.read()
    p.close()
    if frame is None:
        assert data == b""
    else:
        assert first == frame * Gst.SECOND // SAMPLE_RATE
        assert data == demo_once[8 * frame:]


def test_duration_in_time_and_frames_and_none_when_endless(Gst, song_files, demo_once):
    p = Pipeline(Gst, song_files["demo.song"], "loops=1 fade=0")
    frames = len(demo_once) // 8
    assert p.pipeline.query_duration(Gst.Format.TIME) == (True, frames * Gst.SECOND // SAMPLE_RATE)
    assert p.pipeline.get_by_name("dec").query_duration(Gst.Format.DEFAULT) == (True, frames)
    p.close()
    p = Pipeline(Gst, song_files["demo.song"], "loops=0")
    assert not p.pipeline.query_duration(Gst.Format.TIME)[0]
    data, _ = p.read(8 * 6 * SAMPLE_RATE)  # endless: it goes on past the song's two passes
    p.close()


def tags_of(Gst, song):
    p = Pipeline(Gst, song)
    p.read(8 * 4096)
    tags = {}
    bus = p.pipeline.get_bus()
    while True:
        message = bus.pop_filtered(Gst.MessageType.TAG)
        if message is None:
            break
        taglist = message.parse_tag()
        for i in range(taglist.n_tags()):
            name = taglist.nth_tag_name(i)
            tags[name] = [taglist.get_value_index(name, j)
                          for j in range(taglist.get_tag_size(name))]
    p.close()
    return tags


def test_tags_give_the_title_or_the_file_name_the_codec_and_track_names(Gst, song_files):
    text = tags_of(Gst, song_files["demo.txt"])
    assert text["title"] == ["Tick Tock Lanterns"]
    assert text["comment"] == ["An original piece in A minor, made for tickplay"]
    assert "track-0=bass" in text["extended-comment"]
    assert "track-1=pad low" in text["extended-comment"]
    assert text["audio-codec"] == ["tickplay 16-track song"]
    binary = tags_of(Gst, song_files["demo.song"])
    assert binary["title"] == ["demo.song"]
    assert "extended-comment" not in binary


def test_a_ghost_pad_linked_after_the_first_buffer_still_gets_every_frame(Gst, song_files,
                                                                          demo_once):
    # As decodebin does: the element's source pad is a bin's ghost pad's target, and the ghost
    # pad is linked only after the task has pushed its first buffer into it (not linked).
    pipeline = Gst.Pipeline.new()
    file = Gst.ElementFactory.make("filesrc")
    file.set_property("location", song_files["demo.song"])
    bin = Gst.parse_bin_from_description("tickplaydec name=dec loops=1 fade=0", True)
    sink = Gst.ElementFactory.make("appsink")
    sink.set_property("sync", False)
    for element in (file, bin, sink):
        pipeline.add(element)
    assert file.link(bin)
    source = bin.get_by_name("dec").get_static_pad("src")
    ghost = bin.get_static_pad("src")
    pushed = threading.Event()
    source.add_probe(Gst.PadProbeType.BUFFER, lambda pad, info: pushed.set() or
                     Gst.PadProbeReturn.REMOVE)
    pipeline.set_state(Gst.State.PLAYING)
    assert pushed.wait(30)
    assert ghost.link(sink.get_static_pad("sink")) == Gst.PadLinkReturn.OK
    data = bytearray()
    while True:
        sample = sink.emit("try-pull-sample", 30 * Gst.SECOND)
        if sample is None:
            break
        buffer = sample.get_buffer()
        data += buffer.extract_dup(0, buffer.get_size())
    error = pipeline.get_bus().pop_filtered(Gst.MessageType.ERROR)
    pipeline.set_state(Gst.State.NULL)
    assert error is None, error.parse_error()
    assert sink.get_property("eos")
    assert bytes(data) == demo_once
