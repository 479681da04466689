// Real sound paths for the device tests: ALSA configurations written on the fly, and a
// private headless PulseAudio (own HOME and runtime folder, one float32 48 kHz null sink)
// that a test starts, records from and stops or kills by its process id.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "support/temp_dir.h"

// ALSA configurations for ALSA_CONFIG_PATH. writeAlsaConfig writes one whose "default" is
// the given PCM definition and which also defines "null", "nothing" (a PCM that cannot open:
// a card that is not there) and "integersonly" (one that refuses float samples).
void writeAlsaConfig(const std::string& configPath, const std::string& defaultPcm);
// The file plugin over null: everything played lands unchanged, and unpaced, in rawPath.
std::string fileSinkPcm(const std::string& rawPath);
constexpr const char* MissingPcm = "type hw; card 31";

// A child process whose standard output goes to a file; standard error is discarded.
struct BackgroundProgram {
    pid_t pid = -1;
    BackgroundProgram() = default;
    BackgroundProgram(const BackgroundProgram&) = delete;
    BackgroundProgram& operator=(const BackgroundProgram&) = delete;
    ~BackgroundProgram() { stop(); }

    bool start(const std::vector<std::string>& commandLine,
               const std::vector<std::string>& environment, const std::string& outputPath);
    // Sends the signal (if still running) and reaps the process; returns its exit status or
    // 128 + signal number.
    int stop(int signal = 15);
};

struct PulseServer {
    static constexpr const char* SinkName = "testsink";

    TempDir dir;
    BackgroundProgram server;

    // Starts the server and waits until it answers; false (with `problem` set) otherwise.
    bool start();
    std::string problem;

    // NAME=VALUE entries that send ALSA's "default" and the pulse tools to this server. The
    // ALSA PCM "underruns" goes there too, with underruns reported to the program (-EPIPE).
    std::vector<std::string> environment() const;
    // The same, put into this process's own environment (for in-process device tests).
    void exportEnvironment() const;

    // Starts parec recording the sink's monitor (raw float32 stereo 48 kHz) into the file,
    // and waits until data flows.
    // The recorder asks for `latencyMs` of latency (the sink's own latency follows the
    // smallest its streams ask for).
    bool record(BackgroundProgram& recorder, const std::string& rawPath, int latencyMs = 20) const;
};

// In the folder: data/wavetable.dat (waveform 0 a sine, 1 a sawtooth) and tones.song, a
// song of 100 ms ticks (or as given) whose two melodic tracks sound from the first tick and
// change every few ticks, so that no stretch of it repeats. Returns the song's path.
std::string writeTonesSong(const TempDir& dir, int tickMilliseconds = 100);

// Reads a growing recording as it comes, for its first sample that is not silent.
struct SoundWatch {
    std::string path;
    long long read = 0;  // bytes looked at so far
    bool soundArrived();
};

// Raw stream bytes (a program's output, a file's contents) as 32-bit floats.
std::vector<float> floatsOf(const std::string& bytes);
std::vector<float> readFloats(const std::string& path);  // empty if it cannot be read
