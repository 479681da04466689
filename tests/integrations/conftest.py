# What the GStreamer and Python tests share: where the plugin and the module under test lie
# (the build tree, or the packages unpacked in a scratch root), the program whose bytes they
# are held to, and small song files made here.
#
# The environment names them (tests/CMakeLists.txt sets it):
#   TICKPLAY_PROGRAM     the build's tickplay, the reference
#   TICKPLAY_SOURCE_DIR  the source tree (its songs/)
#   TICKPLAY_RUN_DIR     the working directory for every run (the build folder, whose data
#                        link the build's library finds; a folder without data for packages)
#   TICKPLAY_PLUGIN_DIR  the folder the plugin under test must be loaded from
#   TICKPLAY_MODULE_DIR  the folder the module under test must be imported from
# GST_PLUGIN_PATH, LD_LIBRARY_PATH and PYTHONPATH already point at them.
import os
import subprocess

import pytest

SAMPLE_RATE = 48000


def env(name):
    value = os.environ.get(name)
    if not value:
        pytest.fail("%s is not set: run these tests through ctest" % name)
    return value


@pytest.fixture(scope="session")
def run_dir():
    return env("TICKPLAY_RUN_DIR")


@pytest.fixture(scope="session")
def songs():
    return os.path.join(env("TICKPLAY_SOURCE_DIR"), "songs")


@pytest.fixture(scope="session")
def gst_env(tmp_path_factory):
    """The environment of every GStreamer run: a registry of its own, so that the plugin is
    looked for where GST_PLUGIN_PATH says and nowhere cached."""
    registry = tmp_path_factory.mktemp("gst") / "registry.bin"
    return dict(os.environ, GST_REGISTRY_1_0=str(registry), GST_REGISTRY_FORK="no")


def run(arguments, cwd, env=None, stdin=None, check=True, timeout=60):
    """Runs a program; its exit status, standard output (bytes) and standard error (text)."""
    result = subprocess.run(arguments, cwd=cwd, env=env, stdin=stdin, stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, timeout=timeout)
    if check:
        assert result.returncode == 0, "%s: %s" % (" ".join(arguments), result.stderr.decode())
    return result.returncode, result.stdout, result.stderr.decode()


def program_frames(song, options, cwd):
    """The raw float frames of `tickplay -q OPTIONS -o - SONG`: the reference."""
    return run([env("TICKPLAY_PROGRAM"), "-q"] + list(options) + ["-o", "-", song], cwd)[1]


@pytest.fixture(scope="session")
def song_files(songs, tmp_path_factory):
    """The bundled songs and a few made here: a text with a mistake on its third line, a
    binary song cut inside its header, the demo with bytes after its end (so that only
    its extension tells what it is), and a text that is no song, long enough to read as one."""
    folder = tmp_path_factory.mktemp("songs")
    demo = open(os.path.join(songs, "demo.song"), "rb").read()
    made = {
        "cut.song": demo[:100],
        "padded.song": demo + b"\0\0\0",
        "mistake.txt": b"# a song with a mistake\nwait 125\nloop 0 sixteen\n",
        "notes.txt": b"Shopping list for the weekend, written down so that nothing is forgotten "
                     b"again this time: bread, milk, apples, tea.\n",
    }
    for name, data in made.items():
        (folder / name).write_bytes(data)
    files = {name: os.path.join(songs, name)
             for name in ("demo.song", "demo.txt", "tuning.song", "tuning.txt")}
    files.update({name: str(folder / name) for name in made})
    return files


@pytest.fixture
def example_folder(tmp_path):
    """A folder to run the manual's examples in, as from the source tree: songs/ and data/
    there (links to the source tree's)."""
    for name in ("songs", "data"):
        os.symlink(os.path.join(env("TICKPLAY_SOURCE_DIR"), name), tmp_path / name)
    return tmp_path


def manual_block(heading, language=""):
    """The first fenced block (```LANGUAGE) of the manual's section HEADING, as lines."""
    text = open(os.path.join(env("TICKPLAY_SOURCE_DIR"), "doc", "manual.md")).read()
    section = text.index("\n### %s\n" % heading)
    start = text.index("\n```%s\n" % language, section) + len(language) + 5
    return text[start:text.index("\n```\n", start)].splitlines()
