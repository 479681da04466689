/*
 * Runs this same program once per song as child processes and gathers their results. The song list
 * becomes a list of jobs; a loop keeps a limited number of children running, waits for whichever
 * ends first and notes its exit status in its job. JSON and raw frames are caught in files opened
 * as the child's standard output, while for other formats the child writes its target itself.
 * Results are added up after that loop, in job order, so the array does not depend on which run
 * finished first.
 */
#include "app/song_batch.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <thread>

#ifdef TICKPLAY_HAVE_SNDFILE
#include <sndfile.h>
#endif

#include "instruments/data_folder.h"
#include "app/program_exit.h"
#include "output/file_commit.h"
#include "song/song_source.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

bool isFolder(const std::string& path) {
    struct stat status;
    return stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

// A closing slash is enough, so "out/" means a folder before it exists, while plain "out" does
// only once the folder is there.
bool isFolderOutput(const char* output) {
    if (!output || std::strcmp(output, "-") == 0) return false;
    size_t n = std::strlen(output);
    return (n > 0 && output[n - 1] == '/') || isFolder(output);
}

bool isSongFile(const fs::path& path) {
    if (path.extension() == ".song") return true;
    std::ifstream in(path, std::ios::binary);
    // At most the first 4096 bytes are judged; the resize below cuts the buffer to what was read,
    // so a shorter file is not judged with padding zeros.
    std::string head(4096, '\0');
    in.read(head.data(), static_cast<std::streamsize>(head.size()));
    head.resize(static_cast<size_t>(in.gcount()));
    return looksLikeSongText(head);
}

// One song's run: its own command line and, for --json or raw output, the file its standard
// output goes to.
struct Job {
    std::string song;
    std::string target;     // the file it writes (folder renders); "" for --json
    std::string stdoutPath;  // where its standard output goes; "" for the terminal's
    PendingFile pending;     // raw output: the target, written under a temporary name
    pid_t pid = -1;
    // Stays -1 until the run is waited for, so a job whose end was never seen counts as failed.
    int status = -1;
};

// "1 h 02 min 05 s", "3 min 12 s", "41.5 s".
std::string lengthText(double seconds) {
    char text[64];
    long whole = static_cast<long>(seconds);
    if (seconds >= 3600)
        std::snprintf(text, sizeof text, "%ld h %02ld min %02ld s", whole / 3600, whole / 60 % 60, whole % 60);
    else if (seconds >= 60)
        std::snprintf(text, sizeof text, "%ld min %02ld s", whole / 60, whole % 60);
    else
        std::snprintf(text, sizeof text, "%.1f s", seconds);
    return text;
}

// The length of a file a job wrote, in seconds.
double soundSeconds(const std::string& path, const std::string& kind) {
    // The size alone gives the length here: 384000 bytes / 8 / 48000 is 1 second. A failure gives
    // 0 and only leaves the total short.
    if (kind == "raw") {
        std::error_code error;
        auto size = fs::file_size(path, error);
        return error ? 0 : static_cast<double>(size) / 8 / 48000;
    }
#ifdef TICKPLAY_HAVE_SNDFILE
    // sf_open for reading wants the format field zero, which the braces ensure.
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (!file) return 0;
    sf_close(file);
    return info.samplerate > 0 ? static_cast<double>(info.frames) / info.samplerate : 0;
#else
    return 0;
#endif
}

}  // namespace

bool isSongBatch(const Options& options) {
    if (isFolderOutput(options.output)) return true;
    if (!(options.info && options.json)) return false;
    if (options.songCount > 1) return true;
    return options.songCount == 1 && isFolder(options.songs[0]);
}

std::vector<std::string> batchSongs(const Options& options) {
    std::vector<std::string> songs;
    for (int i = 0; i < options.songCount; ++i) {
        std::string argument = options.songs[i];
        if (!isFolder(argument)) {
            songs.push_back(argument);
            continue;
        }
        std::vector<std::string> found;
        std::error_code error;
        for (const auto& entry : fs::directory_iterator(argument, error))
            if (entry.is_regular_file() && isSongFile(entry.path()))
                found.push_back((fs::path(argument) / entry.path().filename()).string());
        // A folder that cannot be opened yields no entries: it is reported and adds no songs, and
        // the other arguments still count.
        if (error)
            std::fprintf(stderr, "tickplay: %s: %s\n", argument.c_str(), error.message().c_str());
        // Directory order is unspecified, so each folder's files are sorted among themselves; the
        // order of the arguments stays.
        std::sort(found.begin(), found.end());
        songs.insert(songs.end(), found.begin(), found.end());
    }
    return songs;
}

namespace {

// Starts the program with these arguments, its standard output into `stdoutFd` (or the
// program's own, for -1). The child's id, or -1 after a line saying why not.
pid_t spawnRun(std::vector<std::string> args, int stdoutFd) {
    std::vector<char*> list;
    for (std::string& a : args) list.push_back(a.data());
    list.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (stdoutFd >= 0) {
        posix_spawn_file_actions_adddup2(&actions, stdoutFd, 1);
        posix_spawn_file_actions_addclose(&actions, stdoutFd);
    }
    pid_t pid = -1;
    int error = posix_spawn(&pid, list[0], &actions, nullptr, list.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (error == 0) return pid;
    std::fprintf(stderr, "tickplay: %s: %s\n", args[0].c_str(), std::strerror(error));
    return -1;
}

// A new empty file from the pattern ("...XXXXXX"), open for writing: its descriptor, or -1
// after a line saying why not.
int makeTemporary(const std::string& pattern, std::string& path) {
    // mkstemp overwrites the X's in place, so it needs a writable, null-ended copy. On failure
    // `path` is left as it was, which tells the caller that there is no file to remove.
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    int fd = mkstemp(name.data());
    if (fd < 0) std::fprintf(stderr, "tickplay: %s: %s\n", pattern.c_str(), std::strerror(errno));
    else path = name.data();
    return fd;
}

std::string fileText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

int runSongBatch(const Options& options, char** argv) {
    const bool json = !isFolderOutput(options.output);
    const std::string kind = options.format ? options.format : "wav";
    std::vector<std::string> songs = batchSongs(options);
    std::string folder = json ? "" : options.output;
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    if (!json && !isFolder(folder) && mkdir(folder.c_str(), 0777) != 0) {
        std::fprintf(stderr, "tickplay: %s: %s\n", folder.c_str(), std::strerror(errno));
        return 1;
    }

    // Every core busy: each song on --jobs threads (else its share of the cores), as many
    // songs at a time as that leaves room for.
    const int cores = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    // With 8 cores and 3 songs, each run gets 8 / 3 = 2 threads and up to 8 / 2 = 4 runs may go at
    // once; with 20 songs it is 1 thread and 8 runs. The lower bound of 1 keeps the division valid
    // for an empty list.
    const int wanted = std::max(1, std::min(cores, static_cast<int>(songs.size())));
    const int threads = options.jobs > 0 ? static_cast<int>(options.jobs) : std::max(1, cores / wanted);
    const int songsAtOnce = std::max(1, cores / threads);

    std::vector<Job> jobs;
    std::map<std::string, std::string> targets;  // a target, and the song that writes it
    int failures = 0;
    for (const std::string& song : songs) {
        Job job;
        job.song = song;
        if (!json) {
            job.target = folder + "/" + fs::path(song).stem().string() + "." + kind;
            // Songs such as a/x.song and b/x.song share the stem x and so one target. The first
            // keeps it; a later one is dropped before any run starts, since two runs would write
            // the same file.
            auto [at, fresh] = targets.emplace(job.target, song);
            if (!fresh) {
                std::fprintf(stderr, "tickplay: %s: skipped: %s is the render of %s\n",
                             song.c_str(), job.target.c_str(), at->second.c_str());
                ++failures;
                continue;
            }
        }
        jobs.push_back(job);
    }

    // The command line of each run: the options as given (without a closing "--"), then the
    // run's own, then "--" and the song.
    std::vector<std::string> common;
    // An argv[0] without a slash was found through PATH, which posix_spawn does not search, so the
    // full path is preferred.
    std::string program = executablePath();
    common.push_back(program.empty() ? argv[0] : program);
    int optionsEnd = options.songsAt;
    if (optionsEnd > 1 && std::strcmp(argv[optionsEnd - 1], "--") == 0) --optionsEnd;
    for (int i = 1; i < optionsEnd; ++i) common.push_back(argv[i]);
    common.insert(common.end(), {"--jobs", std::to_string(threads)});

    // Returns whether a child is running. On false the caller sets the status and removes the file
    // named by stdoutPath; the refusal of an existing target returns before that field is set, so
    // nothing is removed.
    auto start = [&](Job& job) {
        std::vector<std::string> args = common;
        int fd = -1;
        if (json) {
            fd = makeTemporary(fs::temp_directory_path().string() + "/tickplay-json-XXXXXX",
                               job.stdoutPath);
        } else if (kind == "raw") {
            // Raw frames come on the run's standard output, into a file beside the target.
            if (!options.force && fs::exists(job.target)) {
                std::fprintf(stderr, "tickplay: %s exists: give --force to replace it\n",
                             job.target.c_str());
                return false;
            }
            std::string problem;
            fd = createPendingFile(job.target.c_str(), job.pending, problem);
            if (fd < 0) std::fprintf(stderr, "tickplay: %s\n", problem.c_str());
            job.stdoutPath = job.pending.temporary;
        }
        if ((json || kind == "raw") && fd < 0) return false;
        if (!json) args.insert(args.end(), {"-q", "-o", kind == "raw" ? "-" : job.target});
        args.insert(args.end(), {"--", job.song});
        job.pid = spawnRun(args, fd);
        // The child has its own copy by now; keeping this one would hold a descriptor for each
        // started song.
        if (fd >= 0) close(fd);
        return job.pid > 0;
    };
    // Only raw output has work left: its file is put in place after exit status 0 and discarded
    // otherwise. A failed placement sets the status to 1, so the discard test must come second.
    auto finish = [&](Job& job) {
        if (job.stdoutPath.empty() || json) return;
        std::string problem;
        if (job.status == 0 && !placePendingFile(job.pending, problem)) {
            std::fprintf(stderr, "tickplay: %s\n", problem.c_str());
            job.status = 1;
        }
        if (job.status != 0) discardPendingFile(job.pending);
    };

    size_t next = 0;
    int running = 0;
    std::map<pid_t, size_t> byPid;
    while (next < jobs.size() || running > 0) {
        while (running < songsAtOnce && next < jobs.size()) {
            Job& job = jobs[next];
            if (start(job)) {
                byPid[job.pid] = next;
                ++running;
            } else {
                job.status = 1;
                if (!job.stdoutPath.empty()) std::remove(job.stdoutPath.c_str());
            }
            ++next;
        }
        // Nothing running here means that the last starts failed and no job is left; the loop test
        // then ends the loop without waiting for a child that does not exist.
        if (running == 0) continue;
        int status = 0;
        pid_t pid = waitpid(-1, &status, 0);
        // A signal handler may cut the wait short, which is no reason to stop. Any other error
        // ends the loop, and jobs not yet waited for keep -1.
        if (pid < 0) {
            if (errno == EINTR) continue;
            break;
        }
        auto found = byPid.find(pid);
        if (found == byPid.end()) continue;
        --running;
        Job& job = jobs[found->second];
        // A run ended by signal 2 gives 128 + 2 = 130, as shells report it; the loop over the
        // results knows such a run by a status over 128.
        job.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        finish(job);
    }

    int interrupted = 0;  // the status of a run a signal ended, which ends the batch alike
    double seconds = 0;
    int files = 0;
    std::string objects;
    for (Job& job : jobs) {
        if (job.status > 128) interrupted = job.status;
        if (job.status != 0) {
            ++failures;
        } else if (json) {
            // Closing newlines go so that the comma follows the object directly. Failed runs leave
            // no gap, because the separator depends on what has been gathered and not on the job's
            // position.
            std::string object = fileText(job.stdoutPath);
            while (!object.empty() && object.back() == '\n') object.pop_back();
            objects += (objects.empty() ? "" : ",\n") + object;
        } else {
            ++files;
            seconds += soundSeconds(job.target, kind);
        }
        if (json && !job.stdoutPath.empty()) std::remove(job.stdoutPath.c_str());
    }
    if (json) {
        if (writeStandardOutput("tickplay", "[\n" + objects + "\n]\n") != 0) return 1;
    } else {
        std::fprintf(stderr, "tickplay: %d %s in %s, %s of sound, %d failed\n", files,
                     files == 1 ? "file" : "files", folder.c_str(), lengthText(seconds).c_str(),
                     failures);
    }
    if (interrupted) return interrupted;
    return failures > 0 ? 1 : 0;
}
