#!/usr/bin/env python3
"""Writes the fuzzers' seed corpora under fuzz/corpus/: small song files, effect descriptions,
waveform bank files, voices, song texts, command lines and MIDI files of our own, each showing one shape
of input (the names say which). Inputs named by a hash were added by `scripts/fuzz --long`.
Run from anywhere: python3 fuzz/make_corpus.py"""
import os
import struct

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "corpus")


def write(target, name, data):
    os.makedirs(os.path.join(ROOT, target), exist_ok=True)
    if isinstance(data, str):
        data = data.encode()
    with open(os.path.join(ROOT, target, name), "wb") as f:
        f.write(data)


def song(wait, loop_start, loop_end, tracks, ignored=b"\0" * 8):
    """tracks: {index: (fine_tune, instrument, mode, [(position, key, length, volume, pan)])}"""
    out = ignored[:6] + struct.pack("<H", wait) + ignored[6:8]
    out += struct.pack("<II", loop_start & 0xFFFFFFFF, loop_end & 0xFFFFFFFF)
    for t in range(16):
        fine, instrument, mode, records = tracks.get(t, (0, 0, 0, []))
        out += struct.pack("<HBBH", fine, instrument, mode, len(records))
    for t in range(16):
        records = tracks.get(t, (0, 0, 0, []))[3]
        out += b"".join(struct.pack("<I", r[0] & 0xFFFFFFFF) for r in records)
        for field in range(1, 5):
            out += bytes(r[field] for r in records)
    return out


def songs():
    melodic = [(0, 46, 4, 200, 6), (4, 37, 2, 255, 255), (8, 255, 0, 100, 12), (12, 0, 255, 254, 0)]
    drums = [(0, 65, 0, 200, 6), (2, 1, 0, 254, 13), (5, 254, 0, 50, 255), (9, 0, 0, 10, 3)]
    full = {0: (0, 3, 0, melodic), 1: (65535, 255, 1, melodic), 8: (0, 0, 0, drums),
            9: (0, 2, 0, drums), 10: (0, 4, 0, drums), 11: (0, 1, 0, drums)}
    write("song", "header-only", song(100, 0, 0, {}))
    write("song", "melodic-and-drums", song(2, 0, 16, full))
    write("song", "wait-zero", song(0, 0, 16, full))
    write("song", "long-wait-loop-end-zero", song(65535, 3, 0, full))
    write("song", "negative-loop-end", song(1, 5, -1, full))
    write("song", "loop-start-past-end", song(1, 40, 6, full))
    write("song", "negative-positions", song(1, -3, 4, {0: (0, 7, 0, [(-3, 40, 3, 200, 6), (-1, 255, 0, 5, 255)])}))
    write("song", "duplicate-positions", song(1, 0, 8, {12: (0, 0, 0, [(1, 65, 0, 200, 6), (1, 30, 0, 9, 9), (0, 2, 0, 3, 3)])}))
    write("song", "short-notes", song(1, 0, 64, {2: (1000, 99, 2, [(0, 200, 0, 254, 6), (30, 0, 9, 254, 6)])}))
    cut = song(2, 0, 16, full)
    write("song", "cut-in-header", cut[:12])
    write("song", "cut-in-track-headers", cut[:60])
    write("song", "cut-in-note-data", cut[:150])
    write("song", "trailing-bytes", song(1, 0, 8, {0: (0, 1, 0, melodic[:1])}) + b"\xff" * 16)
    # Counts larger than the data: the records past the end read as -1 bytes.
    over = bytearray(song(1, 0, 8, {0: (0, 1, 0, melodic)}))
    struct.pack_into("<H", over, 18 + 4, 300)
    write("song", "counts-past-end", bytes(over))
    for name in ("demo.song", "tuning.song"):
        with open(os.path.join(ROOT, "..", "..", "songs", name), "rb") as f:
            write("song", "bundled-" + name.split(".")[0], f.read())


CHANNEL = ["enabled: 1", "sample count: 300", "main wave: 4", "main frequency: 3.5",
           "main amplitude: 64", "main offset: 0", "pitch wave: 0", "pitch frequency: 1",
           "pitch depth: 300", "pitch offset: 0", "volume wave: 1", "volume frequency: 2",
           "volume depth: 20", "volume offset: 64", "envelope start: 4096", "x1: 64",
           "y1: 2000", "x2: 128", "y2: 1000", "x3: 192", "y3: 500"]


def effects():
    four = CHANNEL * 4
    write("effect", "four-channels", "\n".join(four) + "\n")
    write("effect", "crlf-and-blank-lines", "\r\n".join(CHANNEL[:10] + ["", "\r"] + CHANNEL[10:]) + "\r\n")
    write("effect", "one-channel", "\n".join(CHANNEL) + "\n")
    write("effect", "empty", "")
    odd = list(CHANNEL)
    odd[1] = "count: -5"
    odd[2] = "wave: -1"
    odd[3] = "freq: 1e300"
    odd[4] = "amp: 99999999999"
    odd[5] = "offset: -2147483649"
    odd[7] = "pitch: nan"
    odd[8] = "depth: inf"
    odd[9] = "no colon here"
    odd[11] = "a:b:3"
    odd[12] = "   "
    write("effect", "odd-values", "\n".join(odd + CHANNEL) + "\n")
    write("effect", "hex-and-spaces", "\n".join(["on:   0x1", "n: 0x20 samples", "w: 5.9"] + CHANNEL[3:]) + "\n")
    write("effect", "over-long-line", "enabled: 1\nsample count: " + "7" * 5000 + "\n" + "\n".join(CHANNEL[2:]) + "\n")
    env = list(CHANNEL)
    env[15:21] = ["x1: 300", "y1: -4096", "x2: -5", "y2: 2147483647", "x3: 100", "y3: 7"]
    write("effect", "envelope-out-of-order", "\n".join(env) + "\n")
    write("effect", "nul-lines", "\0junk\n" + "\n".join(CHANNEL) + "\n")
    for n in range(0x96, 0x9C):
        with open(os.path.join(ROOT, "..", "..", "data", "fx%02x.pxt" % n), "rb") as f:
            write("effect", "bundled-fx%02x" % n, f.read())


def wavetables():
    with open(os.path.join(ROOT, "..", "..", "data", "wavetable.dat"), "rb") as f:
        bank = f.read()
    write("wavetable", "bundled", bank)
    write("wavetable", "empty", b"")
    write("wavetable", "one-waveform", bank[:256])
    write("wavetable", "one-byte-too-long", bank + b"\x7f")
    write("wavetable", "extremes", bytes([0x80, 0xFF, 0x7F, 0x00]) * 64)


def voice(phase, step, pan, volume, frames, samples):
    return (struct.pack("<ddBBH", phase, step, pan, volume, frames - 1)
            + b"".join(struct.pack("<h", v) for v in samples))


def voices():
    ramp = [i * 250 - 32000 for i in range(256)]
    write("renderer", "note-start-melodic", voice(0.0, 0.1646247568, 6, 200, 2000, ramp))
    write("renderer", "note-start-drum-key-1", voice(0.0, 0.0141346, 3, 254, 4000, ramp[:200]))
    write("renderer", "phase-one", voice(1.0, 0.25, 12, 100, 600, ramp))
    write("renderer", "half-sample-phases", voice(7.5, 1.0, 13, 255, 300, [32767, -32768, 5]))
    write("renderer", "one-sample-source", voice(0.3, 2.5, 255, 50, 100, [-1]))
    write("renderer", "near-2-to-the-31", voice(2147483640.0 - 1500.25, 1.7, 0, 200, 4096, ramp))
    write("renderer", "huge-step", voice(3.0, 1.6e7, 6, 254, 200, ramp))


def texts():
    for name in ("demo", "tuning"):
        with open(os.path.join(ROOT, "..", "..", "songs", name + ".txt"), "rb") as f:
            write("text", "bundled-" + name, f.read())
    write("text", "smallest", "wait 0\nloop 0 0\n")
    write("text", "extremes",
          "wait 65535\nloop -5 -1\nignored ff 00 01 02 03 04 05 06\ntrailing 01 02\n"
          "trailing ff\ntrack 15\ninstrument 255\nfine-tune 65535\nmode 7\n0 255 255 255 255\n"
          "+4294967295 0 0 0 0\ntrack 0\nmode short\n3 Bb5 - - -\n3 C#4 1\n")
    write("text", "comments-and-crlf",
          "wait 10 # comment\nloop 0 8\n# a line comment\n\ntrack 3\r\n0 A4 4 200 6\r\n"
          "+2 - - 90\r\n")
    write("text", "track-twice", "wait 10\nloop 0 8\ntrack 3\ntrack 3\n")
    write("text", "no-loop", "wait 10\ntrack 0\n0 C4 1\n")


def command_lines():
    """Words split at NUL bytes; "s" and "t" are the harness's songs, "data" its data folder."""
    lines = {
        "play-to-the-device": ["s"],
        "raw-to-stdout": ["-o", "-", "s"],
        "text-song-info": ["--info", "t"],
        "wav-two-loops": ["-l", "2", "-o", "x.wav", "s"],
        "flac-ticks": ["-t", "50", "-o", "x.flac", "t"],
        "data-folder": ["--data", "data", "-o", "-", "-t", "3", "s"],
        "missing-data": ["-d", "nothing", "-o", "-", "-t", "1", "s"],
        "device-name": ["-D", "hw:9", "s"],
        "help": ["--help"],
        "version": ["-V"],
        "ambiguous": ["--d=x", "s"],
        "no-argument": ["--info=1", "s"],
        "missing-argument": ["--ticks"],
        "bad-count": ["--loops", "0", "s"],
        "double-dash": ["--", "--info"],
        "unknown-kind": ["-o", "x.mp3", "s"],
        "song-is-folder": ["--info", "data"],
        "missing-song": ["-o", "-", "nothing"],
        "cluster": ["-Vh"],
        "huge-ticks": ["-t", "9223372036854775807", "-o", "-", "s"],
        "ignored-after-song": ["-o", "-", "-t", "1", "s", "--bogus"],
    }
    for name, words in lines.items():
        write("cmdline", name, "\0".join(words))


def vlq(n):
    out = [n & 0x7F]
    n >>= 7
    while n:
        out.insert(0, 0x80 | (n & 0x7F))
        n >>= 7
    return bytes(out)


def smf(fmt, division, tracks):
    """tracks: lists of (delta, bytes of the event as the file holds it)"""
    out = b"MThd" + struct.pack(">IHHH", 6, fmt, len(tracks), division)
    for events in tracks:
        body = b"".join(vlq(d) + bytes(e) for d, e in events) + b"\0\xff\x2f\0"
        out += b"MTrk" + struct.pack(">I", len(body)) + body
    return out


def midi_files():
    tempo = [(0, [0xFF, 0x51, 3, 0x07, 0xA1, 0x20]), (0, [0xFF, 0x58, 4, 4, 2, 24, 8])]
    named = lambda name: (0, [0xFF, 0x03, len(name)] + list(name.encode()))
    melody = [(0, [0xC0, 33]), (0, [0xB0, 7, 100]), (0, [0xB0, 10, 20]),
              (0, [0x90, 45, 100]), (96, [45, 0]), (0, [52, 90]), (48, [0x80, 52, 0])]
    chord = [(0, [0x91, 60, 90]), (0, [64, 90]), (0, [67, 90]), (192, [60, 0]), (0, [64, 0]), (0, [67, 0]),
             (0, [0x91, 72, 80]), (96, [74, 80]), (0, [0xB1, 7, 40]), (96, [0x81, 72, 0]), (96, [0x81, 74, 0])]
    drums = [(0, [0x99, k, 100]) if i % 2 == 0 else (24, [0x89, k, 0])
             for k in (36, 38, 42, 46, 45, 56, 49, 81, 20) for i in range(2)]
    loop = [(0, [0xFF, 0x06, 9] + list(b"loopStart")), (384, [0xB0, 111, 0]),
            (1152, [0xFF, 0x06, 7] + list(b"loopEnd"))]
    write("midi", "type0-two-channels", smf(0, 96, [tempo + melody + [(0, [0x91, 40, 70]), (24, [0x81, 40, 0])]]))
    write("midi", "type1-names-chord", smf(1, 96, [tempo + [named("conductor")], [named("lead")] + chord,
                                                   [named("bass")] + melody]))
    write("midi", "drums-channel-10", smf(1, 96, [tempo, [named("kit")] + drums]))
    write("midi", "loop-markers", smf(1, 480, [tempo + loop, melody]))
    write("midi", "tempo-change-triplets", smf(1, 96, [tempo + [(768, [0xFF, 0x51, 3, 0x06, 0x1A, 0x80])],
                                                       [(0, [0x90, 60 + i, 100]) if j == 0 else (32, [0x80, 60 + i, 0])
                                                        for i in range(3) for j in range(2)]]))
    write("midi", "meta-sysex-running", smf(0, 96, [[(0, [0xFF, 0x01, 2, 0x68, 0x69]), (0, [0xF0, 2, 0x7E, 0xF7]),
                                                     (0, [0x90, 60, 100]), (96, [60, 0]), (0, [0xA0, 60, 5]),
                                                     (0, [0xD0, 3]), (0, [0xE0, 0, 80]), (0, [0x90, 62, 1])]]))
    good = smf(1, 96, [tempo, melody])
    write("midi", "truncated", good[:-5])
    write("midi", "wrong-chunk-length", good[:18] + b"\0\0\0\x05" + good[22:])
    # exported-demo beside them is tickplay-song export songs/demo.txt -o fuzz/corpus/midi/exported-demo


songs()
effects()
wavetables()
voices()
texts()
command_lines()
midi_files()
