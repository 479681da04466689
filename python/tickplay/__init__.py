"""tickplay: 16-track tracker songs rendered into numpy arrays.

A ctypes layer over the C library libtickplay.so.0: the frames are the library's (and so the
program's ``tickplay -o -``) bit for bit, 48 kHz interleaved stereo float32, returned as
arrays of shape (frames, 2).

    import tickplay
    frames = tickplay.render("demo.song", loops=1)
    song = tickplay.Song("demo.song")
    song.seek(10.0)
    block = song.read(48000)

The library's calls run without the GIL, so songs in different threads render at once.
"""

import ctypes
import math
import os

import numpy

__all__ = ["Error", "Song", "render", "SAMPLE_RATE", "TRACK_COUNT", "library_version"]

SAMPLE_RATE = 48000
TRACK_COUNT = 16
_API_VERSION = 1
_ERROR_SIZE = 1024
_INT64_MAX = 2**63 - 1

_c = ctypes
_instruments_p = _c.c_void_p
_song_p = _c.c_void_p


class Error(Exception):
    """What the library refused: a song it cannot read, a data folder that is none, a
    setting out of its range. The message is the library's."""


def _load_library():
    try:
        lib = _c.CDLL("libtickplay.so.0")
    except OSError as e:
        raise ImportError("tickplay needs libtickplay.so.0 (the libtickplay0 package): %s" % e)
    signatures = {
        "tickplay_api_version": (_c.c_uint, []),
        "tickplay_version": (_c.c_char_p, []),
        "tickplay_instruments_load": (_instruments_p, [_c.c_char_p, _c.c_char_p, _c.c_size_t]),
        "tickplay_instruments_warnings": (_c.c_char_p, [_instruments_p]),
        "tickplay_instruments_data_dir": (_c.c_char_p, [_instruments_p]),
        "tickplay_instruments_free": (None, [_instruments_p]),
        "tickplay_song_open_memory": (_song_p, [_instruments_p, _c.c_char_p, _c.c_size_t,
                                                _c.c_char_p, _c.c_size_t]),
        "tickplay_song_open_file": (_song_p, [_instruments_p, _c.c_char_p, _c.c_char_p,
                                              _c.c_size_t]),
        "tickplay_song_free": (None, [_song_p]),
        "tickplay_song_render": (_c.c_size_t, [_song_p, _c.c_void_p, _c.c_size_t]),
        "tickplay_song_set_loops": (_c.c_int, [_song_p, _c.c_int]),
        "tickplay_song_set_fade": (_c.c_int, [_song_p, _c.c_double]),
        "tickplay_song_set_gain": (_c.c_int, [_song_p, _c.c_double]),
        "tickplay_song_set_declick": (_c.c_int, [_song_p, _c.c_double]),
        "tickplay_song_set_mute": (_c.c_int, [_song_p, _c.c_uint]),
        "tickplay_song_set_threads": (_c.c_int, [_song_p, _c.c_int]),
        "tickplay_song_loops": (_c.c_int, [_song_p]),
        "tickplay_song_fade": (_c.c_double, [_song_p]),
        "tickplay_song_gain": (_c.c_double, [_song_p]),
        "tickplay_song_declick": (_c.c_double, [_song_p]),
        "tickplay_song_mute": (_c.c_uint, [_song_p]),
        "tickplay_song_threads": (_c.c_int, [_song_p]),
        "tickplay_song_length": (_c.c_int64, [_song_p]),
        "tickplay_song_position": (_c.c_int64, [_song_p]),
        "tickplay_song_seek": (_c.c_int, [_song_p, _c.c_int64]),
        "tickplay_song_tick": (_c.c_int64, [_song_p]),
        "tickplay_song_ticks_played": (_c.c_int64, [_song_p]),
        "tickplay_song_meters": (_c.c_int, [_song_p, _c.c_void_p]),
        "tickplay_song_tick_length": (_c.c_int, [_song_p]),
        "tickplay_song_loop_start": (_c.c_int64, [_song_p]),
        "tickplay_song_loop_end": (_c.c_int64, [_song_p]),
        "tickplay_song_track_kind": (_c.c_int, [_song_p, _c.c_int]),
        "tickplay_song_track_instrument": (_c.c_int, [_song_p, _c.c_int]),
        "tickplay_song_track_fine_tune": (_c.c_int, [_song_p, _c.c_int]),
        "tickplay_song_track_short_notes": (_c.c_int, [_song_p, _c.c_int]),
        "tickplay_song_track_note_count": (_c.c_int, [_song_p, _c.c_int]),
        "tickplay_song_track_event_count": (_c.c_int, [_song_p, _c.c_int]),
        "tickplay_song_info_text": (_c.c_size_t, [_song_p, _c.c_char_p, _c.c_size_t]),
        "tickplay_song_title": (_c.c_char_p, [_song_p]),
        "tickplay_song_artist": (_c.c_char_p, [_song_p]),
        "tickplay_song_comment": (_c.c_char_p, [_song_p]),
        "tickplay_song_track_name": (_c.c_char_p, [_song_p, _c.c_int]),
    }
    for name, (restype, argtypes) in signatures.items():
        function = getattr(lib, name)
        function.restype = restype
        function.argtypes = argtypes
    if lib.tickplay_api_version() != _API_VERSION:
        raise ImportError("libtickplay.so.0 has interface version %d, this module wants %d"
                          % (lib.tickplay_api_version(), _API_VERSION))
    return lib


_lib = _load_library()


def library_version():
    """The version of the libtickplay that was loaded, as "tickplay --version" gives it."""
    return _lib.tickplay_version().decode()


def _text(value):
    """A string from the library as str (undecodable bytes kept as escapes), or None."""
    return None if value is None else value.decode("utf-8", "surrogateescape")


def _path_bytes(path):
    """A path as the bytes the C library takes."""
    return os.fsencode(os.fspath(path))


class _Instruments:
    """The instruments of one data folder, loaded once and shared by every song opened on
    them (the library only reads them once loaded)."""

    def __init__(self, data_dir):
        """Loads the waveform bank and synthesizes the drum kit from `data_dir` (None: the
        installed data, or a data folder in the working directory)."""
        error = _c.create_string_buffer(_ERROR_SIZE)
        folder = None if data_dir is None else _path_bytes(data_dir)
        self._handle = _lib.tickplay_instruments_load(folder, error, _ERROR_SIZE)
        if not self._handle:
            raise Error(_text(error.value))
        self.warnings = _text(_lib.tickplay_instruments_warnings(self._handle))

    def __del__(self):
        """Frees the library's value."""
        if getattr(self, "_handle", None):
            _lib.tickplay_instruments_free(self._handle)
            self._handle = None


_instruments_cache = {}


def _instruments(data_dir):
    """The instruments of `data_dir`, loaded on first use and kept for later songs."""
    key = None if data_dir is None else os.path.abspath(os.fspath(data_dir))
    found = _instruments_cache.get(key)
    if found is None:
        found = _instruments_cache.setdefault(key, _Instruments(data_dir))
    return found


def _setting(name, doc):
    """A property over the library's getter and setter of one render option; a value out of
    the option's range raises Error and leaves the song as it was."""
    getter = getattr(_lib, "tickplay_song_" + name)
    setter = getattr(_lib, "tickplay_song_set_" + name)

    def get(self):
        return getter(self._live())

    def set(self, value):
        if setter(self._live(), value) != 0:
            raise Error("%s: %r is out of range" % (name, value))

    get.__doc__ = doc
    return property(get, set, doc=doc)


class Song:
    """One song and its playback: position, render options, voices.

    `source` is a path (str, bytes path or os.PathLike) or the song's bytes (bytes,
    bytearray or memoryview), in the binary or the text form. `data_dir` names the folder of
    the instrument data; None uses the installed data, or a data folder in the working
    directory. A song starts at its beginning with the library's defaults: it plays for ever
    (loops 0), no fade, 0 dB, no de-click, nothing muted, one thread.

    One Song is used by one thread at a time; different Song objects may render at once.
    """

    def __init__(self, source, data_dir=None):
        """Opens the song; raises Error with the library's message when it is refused."""
        self._handle = None
        self._path = None
        self._instruments = _instruments(data_dir)
        error = _c.create_string_buffer(_ERROR_SIZE)
        if isinstance(source, (bytes, bytearray, memoryview)) and not isinstance(source, str):
            data = bytes(source)
            self._handle = _lib.tickplay_song_open_memory(self._instruments._handle, data,
                                                          len(data), error, _ERROR_SIZE)
        else:
            self._path = os.fspath(source)
            self._handle = _lib.tickplay_song_open_file(self._instruments._handle,
                                                        _path_bytes(source), error,
                                                        _ERROR_SIZE)
        if not self._handle:
            raise Error(_text(error.value))

    def _live(self):
        """The library's handle; Error once the song is closed."""
        if not self._handle:
            raise Error("the song is closed")
        return self._handle

    def close(self):
        """Frees the library's song; the object can no longer be used. Done by the garbage
        collector too."""
        if self._handle:
            _lib.tickplay_song_free(self._handle)
            self._handle = None

    def __del__(self):
        """Frees the library's song."""
        self.close()

    def __enter__(self):
        """The song itself, closed when the with block ends."""
        return self

    def __exit__(self, *exc):
        """Closes the song."""
        self.close()
        return False

    def read(self, frames):
        """Renders up to `frames` frames and returns them as a float32 array of shape
        (n, 2), left then right. n is below `frames` only at the end that the loop limit and
        the fade set, and 0 after the end."""
        frames = int(frames)
        if frames < 0:
            raise ValueError("frames must not be negative")
        out = numpy.empty((frames, 2), dtype=numpy.float32)
        got = _lib.tickplay_song_render(self._live(), out.ctypes.data, frames)
        return out if got == frames else out[:got].copy()

    def seek_frame(self, frame):
        """Moves to frame `frame` of the render, exactly: the frames read after it equal
        frames frame... of a render from the beginning with the same settings. A frame at or
        past the end leaves nothing to read. A negative frame raises Error."""
        # A frame past the largest position there is (2**63 - 1) is past the end too.
        position = min(int(frame), _INT64_MAX)
        if _lib.tickplay_song_seek(self._live(), position) != 0:
            raise Error("cannot seek to frame %r" % (frame,))

    def seek(self, seconds):
        """Moves to `seconds` into the render, exactly: to the frame that starts there or,
        between two frames' starts, the earlier one. (A time less than a millionth of a frame
        before a frame's start counts as that start, so that 1 / 48000 is frame 1 in spite
        of floating-point rounding.) A negative time raises Error."""
        frame = math.floor(float(seconds) * SAMPLE_RATE + 1e-6)
        if frame < 0:
            raise Error("cannot seek to %r s" % (seconds,))
        self.seek_frame(frame)

    @property
    def length(self):
        """The frames the song renders from its beginning with the current settings, its fade
        included; None when it plays for ever."""
        frames = _lib.tickplay_song_length(self._live())
        return None if frames < 0 else frames

    @property
    def position(self):
        """The frames rendered or sought to since the beginning."""
        return _lib.tickplay_song_position(self._live())

    @property
    def tick(self):
        """The tick the next frame belongs to."""
        return _lib.tickplay_song_tick(self._live())

    def meters(self):
        """For each of the 16 tracks, the largest magnitude it added to either channel since
        the previous call (before the gain and the fade), as a float32 array."""
        peaks = numpy.zeros(TRACK_COUNT, dtype=numpy.float32)
        _lib.tickplay_song_meters(self._live(), peaks.ctypes.data)
        return peaks

    @property
    def info(self):
        """What "tickplay --info --json" prints, as a dict with its keys: path (None for a
        song opened from bytes), title, artist and comment ("" when the song has none; a
        song opened from a file without a title has the file's name), tick_length_ms,
        loop_start and loop_end (ticks), tracks (16 dicts: track, kind "melodic" or "drum",
        name, instrument, fine_tune, note_mode "short" or "length", notes, events) and
        data_folder."""
        song = self._live()
        tracks = []
        for t in range(TRACK_COUNT):
            tracks.append({
                "track": t,
                "kind": "drum" if _lib.tickplay_song_track_kind(song, t) == 1 else "melodic",
                "name": _text(_lib.tickplay_song_track_name(song, t)) or "",
                "instrument": _lib.tickplay_song_track_instrument(song, t),
                "fine_tune": _lib.tickplay_song_track_fine_tune(song, t),
                "note_mode": "short" if _lib.tickplay_song_track_short_notes(song, t) else "length",
                "notes": _lib.tickplay_song_track_note_count(song, t),
                "events": _lib.tickplay_song_track_event_count(song, t),
            })
        return {
            "path": self._path,
            "title": _text(_lib.tickplay_song_title(song)) or "",
            "artist": _text(_lib.tickplay_song_artist(song)) or "",
            "comment": _text(_lib.tickplay_song_comment(song)) or "",
            "tick_length_ms": _lib.tickplay_song_tick_length(song),
            "loop_start": _lib.tickplay_song_loop_start(song),
            "loop_end": _lib.tickplay_song_loop_end(song),
            "tracks": tracks,
            "data_folder": _text(_lib.tickplay_instruments_data_dir(self._instruments._handle)),
        }

    def info_text(self):
        """The text "tickplay --info" prints for the song, up to its data folder line."""
        song = self._live()
        size = _lib.tickplay_song_info_text(song, None, 0) + 1
        text = _c.create_string_buffer(size)
        _lib.tickplay_song_info_text(song, text, size)
        return _text(text.value)

    loops = _setting("loops", "End at the loop end when about to jump back for the loops-th "
                              "time (1 plays the song once); 0 plays for ever.")
    fade = _setting("fade", "Seconds played on after the end while the sound fades to 0 "
                            "(0: no fade; at most 3600).")
    gain = _setting("gain", "Decibels every sample is multiplied by (-60 to 24).")
    declick = _setting("declick", "Milliseconds over which note ends and changes are ramped "
                                  "(0 to 20; 0: off).")
    mute = _setting("mute", "Bit N silences track N; its notes run on unheard.")
    threads = _setting("threads", "Threads each tick's tracks are rendered on (1 to 64); the "
                                  "frames are the same for every count.")


def render(source, loops=1, fade=0.0, gain=0.0, declick=0.0, start=0.0, data_dir=None):
    """Renders a whole song (a path or its bytes) from `start` seconds to its end and returns
    the frames as a float32 array of shape (frames, 2): the frames of
    "tickplay --loops LOOPS --fade FADE --gain GAIN --declick DECLICK --start START -o -".
    loops=0 plays for ever, which no array can hold: it raises Error."""
    if loops == 0:
        raise Error("loops 0 plays for ever: render needs an end")
    with Song(source, data_dir) as song:
        song.loops = loops
        song.fade = fade
        song.gain = gain
        song.declick = declick
        if start:
            song.seek(start)
        length = song.length
        if length is None:
            raise Error("the song plays for ever")
        out = song.read(max(0, length - song.position))
        rest = song.read(SAMPLE_RATE)
        while len(rest):
            out = numpy.concatenate((out, rest))
            rest = song.read(SAMPLE_RATE)
        return out
