/*
 * Builds the sound set-ups for the device tests: ALSA configuration text, a private PulseAudio
 * server, recordings of its sink, and a song with its waveforms to play. PulseServer::start writes
 * the configuration, launches the server as a BackgroundProgram and polls until it answers; record
 * then starts a second background program against the same environment. The recording grows in a
 * raw file, which SoundWatch follows while it is being written and readFloats loads whole.
 * Background programs are stopped and reaped by their destructors, so a test that ends early
 * leaves no child behind.
 */
#include "support/sound_server_alsa.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include "support/run_program.h"
#include "support/song_builder.h"

namespace {

void writeText(const std::string& path, const std::string& text) {
    // The stream is a temporary, closed at the end of the statement, so the text is on file before
    // a program that needs it is started.
    std::ofstream(path, std::ios::binary) << text;
}

}  // namespace

void writeAlsaConfig(const std::string& configPath, const std::string& defaultPcm) {
    std::string text = "pcm.!default { " + defaultPcm + " }\n";
    text += "pcm.null { type null }\n";
    text += std::string("pcm.nothing { ") + MissingPcm + " }\n";
    // The linear plugin converts between integer formats only, which is why a request for float
    // samples is refused.
    text += "pcm.integersonly { type linear; slave { pcm \"null\"; format S16_LE } }\n";
    writeText(configPath, text);
}

std::string fileSinkPcm(const std::string& rawPath) {
    return "type file; slave.pcm \"null\"; file \"" + rawPath + "\"; format \"raw\"";
}

bool BackgroundProgram::start(const std::vector<std::string>& commandLine,
                              const std::vector<std::string>& environment,
                              const std::string& outputPath) {
    pid = fork();
    if (pid < 0) return false;
    if (pid == 0) {
        int in = open("/dev/null", O_RDONLY);
        int out = open(outputPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int err = open("/dev/null", O_WRONLY);
        if (in < 0 || out < 0 || err < 0) _exit(126);
        dup2(in, 0);
        dup2(out, 1);
        dup2(err, 2);
        for (const std::string& entry : environment) putenv(strdup(entry.c_str()));
        std::vector<char*> argv;
        for (const std::string& a : commandLine) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    return true;
}

int BackgroundProgram::stop(int signal) {
    // Covers a program that was never started or is already reaped. Passing -1 on to kill would
    // signal every process the test is allowed to reach.
    if (pid <= 0) return -1;
    kill(pid, signal);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
    // Makes a second stop harmless, such as the destructor's after an explicit call.
    pid = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

std::vector<std::string> PulseServer::environment() const {
    return {
        "HOME=" + dir.file("home"),
        "XDG_RUNTIME_DIR=" + dir.file("run"),
        "PULSE_SERVER=unix:" + dir.file("run/pulse/native"),
        "ALSA_CONFIG_PATH=" + dir.file("alsa.conf"),
    };
}

void PulseServer::exportEnvironment() const {
    // The environment keeps pointing at these copies, so they must outlive the temporary list and
    // are not freed.
    for (const std::string& entry : environment()) putenv(strdup(entry.c_str()));
}

bool PulseServer::start() {
    mkdir(dir.file("home").c_str(), 0700);
    mkdir(dir.file("run").c_str(), 0700);
    // ALSA's "default" is this server, whatever the machine's own configuration says.
    // "underruns" is the same server with the plugin reporting underruns to the program.
    writeText(dir.file("alsa.conf"),
              "pcm.!default { type pulse }\nctl.!default { type pulse }\n"
              "pcm.underruns { type pulse; handle_underrun true }\n");
    // -n: no start-up script (it would add a 16-bit 44.1 kHz sink). norewinds=1: without it
    // the idle null sink runs with seconds of latency and the first write stalls.
    std::vector<std::string> commandLine = {
        "pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--use-pid-file=no",
        "--log-target=file:" + dir.file("pulse.log"),
        "--load=module-native-protocol-unix",
        std::string("--load=module-null-sink sink_name=") + SinkName +
            " rate=48000 channels=2 format=float32le norewinds=1",
    };
    if (!server.start(commandLine, environment(), "/dev/null")) {
        problem = "cannot start pulseaudio";
        return false;
    }
    // pactl exits with 0 only once it has reached the server, so its status serves as the
    // readiness test.
    ProgramRun info;
    info.program = "pactl";
    info.arguments = {"info"};
    info.environment = environment();
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
        if (runProgram(info).exitStatus == 0) return true;
        // WNOHANG returns 0 while the server runs. Getting its pid back means it has just been
        // reaped, so the pid is cleared to keep stop from signalling a number the system may have
        // given to another process.
        if (waitpid(server.pid, nullptr, WNOHANG) == server.pid) {
            server.pid = -1;
            problem = "pulseaudio exited at start-up; see its log";
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // The server may still be running at this point; the destructor of `server` stops it.
    problem = "pulseaudio did not answer within 10 s";
    return false;
}

bool PulseServer::record(BackgroundProgram& recorder, const std::string& rawPath,
                         int latencyMs) const {
    std::vector<std::string> commandLine = {
        "parec", "-d", std::string(SinkName) + ".monitor", "--format=float32le", "--rate=48000",
        "--channels=2", "--raw", "--latency-msec=" + std::to_string(latencyMs),
    };
    if (!recorder.start(commandLine, environment(), rawPath)) return false;
    // The monitor of an idle sink delivers silence: the first bytes say the stream is up.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    std::error_code ignored;
    while (std::chrono::steady_clock::now() < deadline) {
        // On failure file_size returns the largest unsigned value, which is also above 0, so the
        // error code has to be checked as well.
        if (std::filesystem::file_size(rawPath, ignored) > 0 && !ignored) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

std::string writeTonesSong(const TempDir& dir, int tickMilliseconds) {
    std::filesystem::create_directories(dir.file("data"));
    std::vector<uint8_t> bank(100 * 256, 0);
    for (int k = 0; k < 256; ++k) {
        // 256 steps make one full cycle: k = 64 gives 100, and k = 192 gives -100, stored as the
        // byte 156. The blocks after the first two stay at zero.
        long sine = std::lround(100 * std::sin(k * M_PI / 128));
        bank[k] = static_cast<uint8_t>(sine);             // two's complement of -100..100
        bank[256 + k] = static_cast<uint8_t>(k - 128);    // -128..127
    }
    writeFileBytes(dir.file("data/wavetable.dat"), bank);

    SongBuilder song;
    song.wait(tickMilliseconds).loop(0, 1000);
    song.track(0).instrument(0)
        .note(0, 40, 6, 200, 6).note(6, 47, 5, 120, 3).note(11, 43, 9, 254, 9).note(20, 52, 9);
    song.track(1).instrument(1).fineTune(250)
        .note(2, 28, 4, 90, 10).note(7, 35, 7, 60, 0).note(15, 31, 20, 140, 5);
    return song.writeTo(dir.file("tones.song"));
}

std::vector<float> floatsOf(const std::string& bytes) {
    // The division drops an incomplete float at the end: 10 bytes give 2 values.
    std::vector<float> values(bytes.size() / sizeof(float));
    if (!values.empty()) std::memcpy(values.data(), bytes.data(), values.size() * sizeof(float));
    return values;
}

std::vector<float> readFloats(const std::string& path) {
    // If the file cannot be opened, the iterators yield nothing and the result is empty.
    std::ifstream in(path, std::ios::binary);
    return floatsOf(std::string(std::istreambuf_iterator<char>(in), {}));
}

bool SoundWatch::soundArrived() {
    // Opened afresh on each call and continued from `read`, so what the recorder has added since
    // is seen and nothing is looked at twice.
    std::ifstream in(path, std::ios::binary);
    in.seekg(read);
    float sample;
    while (in.read(reinterpret_cast<char*>(&sample), sizeof sample)) {
        // Moves on by complete floats only. With 10 new bytes it advances by 8, and the
        // half-written sample is read whole on a later call.
        read += sizeof sample;
        if (sample != 0.0f) return true;
    }
    return false;
}
