// The fuzz harnesses: each input is opened as a read-only stream over its bytes (fmemopen) and
// handed to the program's own readers, sequencer and synthesizer.
#include "harness.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <new>
#include <string>
#include <vector>

#include "app/run.h"
#include "instruments/data_files.h"
#include "instruments/drum_bank.h"
#include "instruments/effect_description.h"
#include "instruments/waveform_bank.h"
#include "output/file_device.h"
#include "output/output_ring.h"
#include "instruments/instruments.h"
#include "playback/render.h"
#include "playback/seek.h"
#include "playback/sequencer.h"
#include "playback/voice_renderer.h"
#include "song/midi_file.h"
#include "song/song_file.h"
#include "song/song_format.h"
#include "song/song_midi.h"
#include "song/song_text.h"

namespace {

// A broken promise of the code under test: stop here, so the fuzzer records the input.
void check(bool holds, const char* what) {
    if (!holds) {
        std::fprintf(stderr, "fuzz check failed: %s\n", what);
        std::abort();
    }
}

// A stream over the input. fmemopen takes a non-const buffer but "rb" never writes to it.
FILE* openBytes(const uint8_t* data, size_t size) {
    static uint8_t none;
    FILE* file = fmemopen(size ? const_cast<uint8_t*>(data) : &none, size, "rb");
    check(file != nullptr, "fmemopen");
    return file;
}

constexpr int FuzzTicks = 64;

// Ticks are kept short: a wait above MaxFuzzWait ms is taken modulo MaxFuzzWait + 1. A song of
// 65535 ms ticks would make 64 ticks 200 million frames per sounding track, seconds of work
// for one input; short ticks run the same note starts, loop jumps and windows thousands of
// times faster. Long ticks are covered by the soak run and the tests.
constexpr int32_t MaxFuzzWait = 1;

// Note records that lie wholly past the end of the file all read as -1 bytes and behave
// alike (only the first on each track is kept), but the reader still reads each one byte by
// byte: header counts claiming a million records would take the fuzzer 100 ms per input. An
// input claiming more than this many records beyond its end is skipped; the tests load files
// with the largest counts.
constexpr size_t MaxRecordsPastEnd = 4096;

// Melodic waveforms and drum slots of every kind a note can meet: a full bank, slots of 1, 3
// and 500 samples, the rest empty.
std::shared_ptr<const Instruments> makeInstruments() {
    auto instruments = std::make_shared<Instruments>();
    int16_t* WaveformBank = instruments->waveforms;
    DrumSlots& DrumBank = instruments->drums;
    for (int n = 0; n < WaveformBankSize; ++n)
        WaveformBank[n] = static_cast<int8_t>(static_cast<uint8_t>(n * 37 + n / 256));
    DrumBank[0].assign(500, 0);
    for (int i = 0; i < 500; ++i) DrumBank[0][i] = static_cast<int16_t>(i * 131 - 32000);
    DrumBank[2].assign(1, -32768);
    DrumBank[4] = {32767, -1, 12345};
    return instruments;
}

size_t claimedSongSize(const uint8_t* data, size_t size) {
    if (size < static_cast<size_t>(SongHeaderSize)) return size;
    size_t records = 0;
    for (int t = 0; t < TrackCount; ++t) {
        const uint8_t* count = data + 18 + 6 * t + 4;
        records += count[0] + 256u * count[1];
    }
    return static_cast<size_t>(SongHeaderSize) + 8 * records;
}

}  // namespace

int fuzzSongFile(const uint8_t* data, size_t size) {
    static const std::shared_ptr<const Instruments> instruments = makeInstruments();
    if (claimedSongSize(data, size) > size + 8 * MaxRecordsPastEnd) return -1;

    auto loaded = std::make_shared<Song>();
    Song& theSong = *loaded;
    FILE* file = openBytes(data, size);
    bool complete = readSong(theSong, file);
    std::fclose(file);
    check(complete == (size >= static_cast<size_t>(SongHeaderSize)), "header completeness");
    if (!complete) return 0;  // the program stops here: "not a song file"
    for (const Track& track : theSong.tracks) {
        check(track.noteCount >= 0 && track.noteCount <= 65535, "note count range");
        check(track.events.size() <= static_cast<size_t>(track.noteCount), "events <= count");
        check(track.instrument >= 0 && track.instrument <= 255, "instrument range");
    }
    check(theSong.wait >= 0 && theSong.wait <= 65535, "wait range");

    if (theSong.wait > MaxFuzzWait) theSong.wait %= MaxFuzzWait + 1;
    Playback playback = makePlayback(loaded, instruments);
    apply(playback, command::TickLimit{FuzzTicks});
    static std::vector<float> buffer;
    uint64_t frames = 0;
    for (;;) {
        buffer.resize(2 * static_cast<size_t>(framesLeftInTick(playback)));
        Piece piece = renderPiece(playback, buffer.data(), framesLeftInTick(playback));
        if (piece.ended) break;
        frames += static_cast<uint64_t>(piece.frames);
    }
    check(playback.state.ticksPlayed == FuzzTicks, "64 ticks played");
    check(frames == uint64_t{FuzzTicks} * samplesPerTickFor(theSong.wait, 48000),
          "every frame of every tick rendered");

    // A seek to where the play stopped leaves every voice as the play did.
    Playback seeked = makePlayback(loaded, instruments);
    seekToTick(seeked, FuzzTicks);
    for (int t = 0; t < TrackCount; ++t) {
        const Voice& played = playback.voices[t];
        const Voice& sought = seeked.voices[t];
        check(std::memcmp(&played.phase, &sought.phase, sizeof(double)) == 0, "seek: phase");
        check(played.remaining == sought.remaining && played.step == sought.step &&
                  played.gain == sought.gain && played.pan == sought.pan &&
                  played.source == sought.source,
              "seek: the note's state");
    }
    return 0;
}

int fuzzEffectDescription(const uint8_t* data, size_t size) {
    static const struct Tables {
        BasicWaveformTables tables;
        Tables() { buildBasicWaveforms(tables); }
    } basic;

    EffectChannel channels[EffectChannelCount];
    FILE* file = openBytes(data, size);
    readEffectChannels(file, channels, basic.tables);
    std::fclose(file);

    // Each rendered array is 4 bytes a sample and the slot 2 more: descriptions whose channels
    // add up to more than a million samples (a few megabytes, tens of milliseconds) are
    // skipped. Counts out of range are still passed on: the synthesizer reports and skips them.
    int64_t total = 0;
    int32_t longest = 0;
    for (const EffectChannel& ch : channels) {
        if (!ch.enabled || ch.sampleCount <= 0 || ch.sampleCount > MaxEffectSampleCount) continue;
        total += ch.sampleCount;
        if (ch.sampleCount > longest) longest = ch.sampleCount;
    }
    if (total > (1 << 20)) return -1;

    std::vector<int16_t> slot;
    std::string report;
    buildDrumSlot(slot, channels, "fuzz input", report);
    check(slot.size() == static_cast<size_t>(longest), "slot as long as its longest channel");
    return 0;
}

int fuzzWaveformBank(const uint8_t* data, size_t size) {
    static int16_t WaveformBank[WaveformBankSize];
    FILE* file = openBytes(data, size);
    readWaveformBank(file, WaveformBank);
    std::fclose(file);
    for (size_t n = 0; n < static_cast<size_t>(WaveformBankSize); ++n) {
        int16_t expected = n < size ? static_cast<int8_t>(data[n]) : -1;
        check(WaveformBank[n] == expected, "entry is the file's signed byte, or -1 past its end");
    }
    return 0;
}

// Renderer input layout, little-endian:
//   0  8  phase (double)          8  8  step (double)       16  1  pan (255: -1)
//   17 1  volume (255: -1)        18 2  frames - 1, modulo 4096
//   20 .. source samples, 16-bit signed, at least one
// Phases and steps that no note has are skipped: negative or not finite ones, steps below
// 0.01 (the slowest note, drum key 1, reads 0.0141 samples a frame) and phases between 0 and
// 0.01 (a phase is 0 or a sum of steps). Those would make windows of up to millions of taps,
// seconds for one input.
int fuzzRenderer(const uint8_t* data, size_t size) {
    constexpr size_t HeaderSize = 20;
    if (size < HeaderSize + 2) return -1;
    double phase, step;
    std::memcpy(&phase, data, sizeof phase);
    std::memcpy(&step, data + 8, sizeof step);
    constexpr double SlowestStep = 0.01;
    if (!std::isfinite(phase) || !std::isfinite(step) || !(step >= SlowestStep) ||
        !(phase == 0 || phase >= SlowestStep))
        return -1;

    std::vector<int16_t> source((size - HeaderSize) / 2);
    for (size_t i = 0; i < source.size(); ++i)
        source[i] = static_cast<int16_t>(data[HeaderSize + 2 * i] | data[HeaderSize + 2 * i + 1] << 8);
    Voice fast{};
    fast.source = source.data();
    fast.sourceLength = static_cast<int32_t>(source.size());
    fast.phase = phase;
    fast.step = step;
    fast.pan = data[16] == 255 ? -1 : data[16];
    fast.gain = (data[17] == 255 ? -1 : data[17]) * 4e-6;
    Voice reference = fast;
    const int32_t frames = 1 + (data[18] | data[19] << 8) % 4096;

    // The same non-zero starting values in both buffers: voices add into what is there.
    std::vector<float> fastOut(2 * static_cast<size_t>(frames)), referenceOut(fastOut.size());
    for (size_t i = 0; i < fastOut.size(); ++i)
        fastOut[i] = referenceOut[i] = static_cast<float>(i % 7) * 0.125f - 0.375f;
    renderVoiceReference(reference, referenceOut.data(), frames);
    // At every vector width the processor has.
    const std::vector<float> start = fastOut;
    const Voice voice = fast;
    const VectorWidth picked = selectedVectorWidth();
    for (VectorWidth width : {VectorWidth::Baseline, VectorWidth::Avx2}) {
        if (!selectVectorWidth(width)) continue;
        fast = voice;
        fastOut = start;
        renderVoice(fast, fastOut.data(), frames);
        check(std::memcmp(fastOut.data(), referenceOut.data(), fastOut.size() * sizeof(float)) == 0,
              "renderVoice gives the reference's bytes");
        check(std::memcmp(&fast.phase, &reference.phase, sizeof(double)) == 0, "same final phase");
    }
    selectVectorWidth(picked);
    return 0;
}

int fuzzSongText(const uint8_t* data, size_t size) {
    SongImage image;
    TextError error;
    if (!parseSongText(std::string(reinterpret_cast<const char*>(data), size), image, error)) {
        check(error.line >= 0 && !error.message.empty(), "a refused text says where and why");
        return 0;
    }
    std::string printed = songText(image);
    SongImage again;
    check(parseSongText(printed, again, error), "the printed text reads back");
    std::vector<uint8_t> bytes = songBytes(image);
    check(songBytes(again) == bytes, "print then read gives the same image");
    check(songText(again) == printed, "the print of the print is the print");

    SongImage fromFile;
    std::string problem;
    check(parseSongBytes(bytes, fromFile, problem), "the image's file reads back");
    check(songBytes(fromFile) == bytes, "the image's file gives the same image");

    std::string original(reinterpret_cast<const char*>(data), size);
    SongTextLines lines;
    check(parseSongText(original, image, error, &lines), "the text reads again");
    std::string formatted = formattedSongText(original, image, lines);
    SongTextLines formattedLines;
    check(parseSongText(formatted, again, error, &formattedLines), "the normal form reads back");
    check(songBytes(again) == bytes, "the normal form is the same song");
    check(formattedSongText(formatted, again, formattedLines) == formatted, "the normal form formats to itself");
    return 0;
}

int fuzzMidiImport(const uint8_t* data, size_t size) {
    MidiFile file;
    std::string error;
    if (!parseMidi(std::vector<uint8_t>(data, data + size), file, error)) {
        check(!error.empty(), "a refused MIDI file says why");
        return 0;
    }
    MidiImportOptions options;
    options.grid = size > 0 ? 4 * (1 + data[size - 1] % 8) : 16;  // 1/4 to 1/32
    MidiImport song;
    if (!importMidi(file, options, song, error)) {
        check(!error.empty(), "a refused import says why");
        return 0;
    }
    SongImage image;
    TextError textError;
    check(parseSongText(importedText(song), image, textError), "the import's text reads as a song");
    check(songBytes(image) == songBytes(song.image), "the import's text is its song");
    std::vector<MidiExportWarning> warnings;
    MidiFile exported = exportMidi(image, image.title, song.ticksPerBeat, warnings);
    MidiFile back;
    check(parseMidi(midiBytes(exported), back, error), "the export reads back");
    options.grid = 4 * song.ticksPerBeat;
    MidiImport again;
    check(importMidi(back, options, again, error), "the export imports again");
    return 0;
}

// The command-line harness runs runTickplay itself, in this process, so that the fuzzer sees
// its coverage. What keeps every run short and its effects inside a scratch folder:
// - the working directory is a scratch folder holding a data folder, a binary song "s" and a
//   text song "t" (wait 1 ms, notes sounding all the way); words holding '/' are skipped, so
//   no other file can be named, and whatever a run creates is removed after it;
// - --normalize and --loudness (words starting "--n" or "--lou": getopt takes any unique
//   beginning) are skipped: their measuring pass writes nothing, so no file limit ends it,
//   and a fade of an hour after a thousand loops would run for minutes;
// - ALSA reads an empty configuration: no PCM can be opened, so playing to the device ends at
//   once with "cannot open audio device" (status 1);
// - standard output goes to a file, and every file written is limited to MaxOutputBytes: a
//   long render ends with "File too large" (status 1), as a full disk would end it.
// Everything is set up again around each input and undone after it, so the regression test
// replays the saved inputs in its own process unharmed.
namespace {

constexpr size_t MaxWords = 24;
constexpr rlim_t MaxOutputBytes = 256 << 10;

std::string scratchFolder() {
    static std::string folder;
    if (!folder.empty()) return folder;
    char name[] = "/tmp/tickplay-fuzz-cmdline-XXXXXX";
    check(mkdtemp(name) != nullptr, "scratch folder");
    folder = name;
    std::atexit([] { std::filesystem::remove_all(folder); });
    auto write = [](const std::string& path, const void* bytes, size_t n) {
        FILE* f = std::fopen(path.c_str(), "wb");
        check(f && std::fwrite(bytes, 1, n, f) == n && std::fclose(f) == 0, "scratch file");
    };
    check(mkdir((folder + "/data").c_str(), 0700) == 0, "scratch data folder");
    std::vector<uint8_t> bank(WaveformBankSize);
    for (size_t n = 0; n < bank.size(); ++n) bank[n] = static_cast<uint8_t>(n * 37 + n / 256);
    write(folder + "/data/wavetable.dat", bank.data(), bank.size());
    const char kick[] = "on: 1\ncount: 300\nwave: 5\nfrequency: 3\namplitude: 60\n";
    write(folder + "/data/fx96.pxt", kick, sizeof kick - 1);
    const char text[] =
        "wait 1\nloop 0 40\n"
        "track 0\ninstrument 7\n0 A4 40 200 6\n"
        "track 1\ninstrument 33\n0 C2 40 250 0\ntrack 8\ninstrument 0\n0 65 1 200 6\n+8 70 1\n";
    write(folder + "/t", text, sizeof text - 1);
    SongImage image;
    TextError error;
    check(parseSongText(text, image, error), "the scratch song text");
    std::vector<uint8_t> bytes = songBytes(image);
    write(folder + "/s", bytes.data(), bytes.size());
    write(folder + "/alsa.conf", "", 0);
    return folder;
}

// Removes what a run left in the scratch folder: everything but the data folder and songs.
void clearScratchFolder(const std::string& folder) {
    DIR* dir = opendir(folder.c_str());
    check(dir != nullptr, "scratch folder listing");
    std::vector<std::string> leftovers;
    while (dirent* entry = readdir(dir)) {
        std::string name = entry->d_name;
        if (name != "." && name != ".." && name != "data" && name != "s" && name != "t" &&
            name != "alsa.conf")
            leftovers.push_back(folder + "/" + name);
    }
    closedir(dir);
    for (const std::string& path : leftovers) std::filesystem::remove_all(path);
}

}  // namespace

int fuzzCommandLine(const uint8_t* data, size_t size) {
    std::vector<std::string> words(1, "tickplay");
    words.emplace_back();
    for (size_t i = 0; i < size; ++i) {
        if (data[i] == '/') return -1;
        if (data[i] == '\0') {
            if (words.size() == MaxWords) return -1;
            words.emplace_back();
        } else {
            words.back() += static_cast<char>(data[i]);
        }
    }
    if (size == 0) words.pop_back();
    for (size_t w = 1; w < words.size(); ++w)
        if (words[w].rfind("--n", 0) == 0 || words[w].rfind("--lou", 0) == 0) return -1;
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);

    std::string folder = scratchFolder();
    int here = open(".", O_RDONLY | O_DIRECTORY);
    check(here >= 0 && chdir(folder.c_str()) == 0, "into the scratch folder");
    std::fflush(stdout);
    int savedStdout = dup(1);
    int output = open("stdout", O_WRONLY | O_CREAT | O_TRUNC, 0600);
    check(savedStdout >= 0 && output >= 0 && dup2(output, 1) == 1, "standard output to a file");
    close(output);
    rlimit savedLimit;
    check(getrlimit(RLIMIT_FSIZE, &savedLimit) == 0, "file size limit");
    rlimit limit = savedLimit;
    limit.rlim_cur = std::min<rlim_t>(MaxOutputBytes, savedLimit.rlim_max);
    check(setrlimit(RLIMIT_FSIZE, &limit) == 0, "file size limit set");
    void (*savedSignal)(int) = std::signal(SIGXFSZ, SIG_IGN);
    // The fuzzer's own watchdog ticks on SIGALRM, which the program takes as an interrupt
    // (status 142) when it arrives in the middle of a render: a signal ignored at the start
    // stays ignored, so the run is not cut short by it.
    void (*savedAlarm)(int) = std::signal(SIGALRM, SIG_IGN);
    const char* savedAlsa = std::getenv("ALSA_CONFIG_PATH");
    std::string alsa = savedAlsa ? savedAlsa : "";
    setenv("ALSA_CONFIG_PATH", (folder + "/alsa.conf").c_str(), 1);

    int status;
    try {
        status = runTickplay(static_cast<int>(words.size()), argv.data());
    } catch (const std::bad_alloc&) {
        status = 1;  // what main makes of it
    }
    std::fflush(stdout);
    std::clearerr(stdout);

    if (savedAlsa) setenv("ALSA_CONFIG_PATH", alsa.c_str(), 1);
    else unsetenv("ALSA_CONFIG_PATH");
    std::signal(SIGXFSZ, savedSignal);
    std::signal(SIGALRM, savedAlarm);
    check(setrlimit(RLIMIT_FSIZE, &savedLimit) == 0, "file size limit restored");
    check(dup2(savedStdout, 1) == 1, "standard output restored");
    close(savedStdout);
    clearScratchFolder(folder);
    check(fchdir(here) == 0, "back from the scratch folder");
    close(here);

    check(status == 0 || status == 1 || status == 2, "exit status 0, 1 or 2");
    return 0;
}
