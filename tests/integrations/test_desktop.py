# The desktop's file type and entry, as a desktop finds them: installed into a scratch
# XDG_DATA_HOME, the databases made by update-mime-database and update-desktop-database, and
# the type of a file asked of GIO (and of xdg-mime, through GIO) as a file manager asks it.
import os
import shutil

import pytest

from conftest import env, run

SONG_TYPE = "application/x-tickplay-song"


@pytest.fixture(scope="module")
def desktop(tmp_path_factory):
    """The environment of a desktop whose only data is tickplay's MIME type and entry."""
    home = tmp_path_factory.mktemp("xdg")
    os.makedirs(home / "mime" / "packages")
    os.makedirs(home / "applications")
    shutil.copy(env("TICKPLAY_MIME_XML"), home / "mime" / "packages" / "tickplay.xml")
    shutil.copy(env("TICKPLAY_DESKTOP_ENTRY"), home / "applications" / "tickplay.desktop")
    run(["update-mime-database", str(home / "mime")], str(home))
    run(["update-desktop-database", str(home / "applications")], str(home))
    return dict(os.environ, XDG_DATA_HOME=str(home), XDG_CURRENT_DESKTOP="GNOME")


def content_type(path, desktop):
    out = run(["gio", "info", "-a", "standard::content-type", path], "/", desktop)[1].decode()
    return out.split("standard::content-type: ")[1].strip()


# padded.song: bytes after the end; cut.song: not even a whole header. A text is any text:
# nothing at a fixed place tells a song's text form from other text, so it stays text/plain.
@pytest.mark.parametrize("song,type", [("demo.song", SONG_TYPE), ("padded.song", SONG_TYPE),
                                       ("cut.song", SONG_TYPE), ("demo.txt", "text/plain")])
def test_the_desktop_gives_songs_their_type(song, type, song_files, desktop):
    assert content_type(song_files[song], desktop) == type
    out = run(["xdg-mime", "query", "filetype", song_files[song]], "/", desktop)[1].decode()
    assert out == type + "\n"


def test_the_entry_opens_songs_in_the_terminal_player(desktop):
    status, out, err = run(["desktop-file-validate", env("TICKPLAY_DESKTOP_ENTRY")], "/")
    assert out == b"" and err == ""
    entry = open(env("TICKPLAY_DESKTOP_ENTRY")).read().splitlines()
    for line in ["Exec=tickplay %f", "Terminal=true", "MimeType=%s;" % SONG_TYPE]:
        assert line in entry
    out = run(["xdg-mime", "query", "default", SONG_TYPE], "/", desktop)[1].decode()
    assert out == "tickplay.desktop\n"
