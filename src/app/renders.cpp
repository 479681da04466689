/*
 * Checks a render request before sound is written, names the files it makes, and words its
 * reports. The checks print their reason on standard error and leave stopping to the caller, but
 * their results differ: renderOptionsFit gives true to go on, the bool refuse functions give true
 * to stop, and refuseUnsafeOutput gives 0 or an exit status of 1. Stem names and the mix path come
 * from the same helpers that the check for existing files uses, so what is checked matches what
 * those helpers name. For normalizing, measured figures pass through refuseUnmeasurable,
 * normalizingGain and reportNormalizing, which treat silence and unmeasurable sound as separate
 * cases.
 */
#include "app/renders.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#ifdef _WIN32
#include <direct.h>
#include <io.h>
#define isatty _isatty
#else
#include <unistd.h>
#endif

#include "playback/sequencer.h"
#include "playback/shaping.h"
#include "song/song_text.h"

namespace {

constexpr int64_t LongestUnasked = int64_t{2} * 3600 * RenderRate;  // 2 hours of frames

// stat follows links, so a link to a regular file counts as one. Pipes and devices such as
// /dev/null do not, so they can be written to without --force. A path that cannot be examined
// counts as no file.
bool isRegularFile(const std::string& path) {
    struct stat info;
    return stat(path.c_str(), &info) == 0 && (info.st_mode & S_IFMT) == S_IFREG;
}

bool isSymbolicLink(const std::string& path) {
#ifdef _WIN32
    (void)path;
    return false;
#else
    // lstat examines the link itself, so a link whose target does not exist is found too.
    struct stat info;
    return lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode);
#endif
}

bool refuseExisting(const std::string& path) {
    if (!isRegularFile(path)) return false;
    std::fprintf(stderr, "tickplay: %s exists: give --force to replace it\n", path.c_str());
    return true;
}

// "3 h 05 min 12 s", "25 min 00 s", "41 s".
std::string durationText(double seconds) {
    char text[64];
    // The fraction is dropped before splitting, so the parts agree: 11112.9 becomes 11112, which
    // is 3 h, then 312 s left, 5 min and 12 s. The hours stay a double because an absurd length
    // could exceed an int.
    double whole = std::floor(seconds);
    double hours = std::floor(whole / 3600);
    int minutes = static_cast<int>(std::fmod(whole, 3600) / 60);
    int rest = static_cast<int>(std::fmod(whole, 60));
    if (hours > 0)
        std::snprintf(text, sizeof text, "%.0f h %02d min %02d s", hours, minutes, rest);
    else if (minutes > 0)
        std::snprintf(text, sizeof text, "%d min %02d s", minutes, rest);
    else
        std::snprintf(text, sizeof text, "%d s", rest);
    return text;
}

// "77.3 GB", in powers of 1000.
std::string sizeText(double bytes) {
    const char* units[] = {"bytes", "kB", "MB", "GB", "TB", "PB", "EB"};
    int unit = 0;
    // 77300000000 is divided three times and ends as 77.3 with unit 3, GB. The bound on unit keeps
    // the index inside the table, so larger sizes stay in EB.
    while (bytes >= 1000 && unit < 6) {
        bytes /= 1000;
        ++unit;
    }
    char text[32];
    std::snprintf(text, sizeof text, unit == 0 ? "%.0f %s" : "%.1f %s", bytes, units[unit]);
    return text;
}

}  // namespace

bool renderOptionsFit(const Options& o) {
    const char* problem = nullptr;
    // A tick count of 0 is a given end; a negative one means none was given. Writing to a file or
    // to stems counts as having an end as well.
    bool finite = o.ticks >= 0 || o.loops > 0 || o.output || o.stems;
    // One chain, so only the first problem that applies is reported. The conditional blocks below
    // continue the same chain and must stay attached to it.
    if (o.loudness && !o.info)
        problem = "--loudness goes with --info";
    else if (o.json && !o.info)
        problem = "--json goes with --info";
    else if (o.fadeSeconds > 0 && !finite)
        problem = "--fade needs an end to fade from: --loops N, --ticks N or --output";
    else if (o.normalize && !finite)
        problem = "--normalize needs an end to measure to: --loops N, --ticks N or --output";
    else if (o.normalize && o.gainGiven)
        problem = "--gain and --normalize cannot be given together";
    else if (o.stems && o.output)
        problem = "--stems writes its own mix (DIR.wav): leave out --output";
#ifndef TICKPLAY_HAVE_EBUR128
    else if (o.normalize || o.loudness)
        problem = "this build cannot measure loudness (built without libebur128)";
#endif
#ifndef TICKPLAY_HAVE_SNDFILE
    else if (o.stems)
        problem = "this build cannot write WAV files (built without libsndfile)";
#endif
    if (!problem) return true;
    std::fprintf(stderr, "tickplay: %s\n", problem);
    return false;
}

int refuseUnsafeOutput(const Options& o) {
    if (o.info) return 0;
    // Tested before --force is looked at, so --force does not allow raw audio on a terminal.
    if (o.output && std::strcmp(o.output, "-") == 0 && isatty(1)) {
        std::fprintf(stderr,
                     "tickplay: refusing to write raw audio to a terminal: redirect standard "
                     "output (-o - SONG > song.raw) or write a file (-o song.wav)\n");
        return 1;
    }
    if (o.force) return 0;
    if (o.output && std::strcmp(o.output, "-") != 0 && refuseExisting(o.output)) return 1;
    return 0;
}

bool refuseExistingStems(const Options& o, const Song& song) {
    std::vector<std::string> paths{stemMixPath(o.stems)};
    for (int t = 0; t < TrackCount; ++t) paths.push_back(std::string(o.stems) + "/" + stemFileName(song, t));
    // A stem is a file of its own: never written through a link to somewhere else.
    for (const std::string& path : paths) {
        if (!isSymbolicLink(path)) continue;
        std::fprintf(stderr, "tickplay: %s is a symbolic link: a stem is written only as a file "
                             "of its own (remove the link)\n",
                     path.c_str());
        return true;
    }
    // --force lifts only the checks for existing files; the links above are refused even with it.
    if (o.force) return false;
    for (const std::string& path : paths)
        if (refuseExisting(path)) return true;
    // The stems of an earlier render of another song, whose names this one does not reuse.
    for (const std::string& path : earlierStems(o.stems, {}))
        if (refuseExisting(path)) return true;
    return false;
}

std::vector<std::string> earlierStems(const std::string& dir, const std::vector<std::string>& keep) {
    std::vector<std::string> found;
    std::error_code error;
    // With an error code, a folder that does not exist yet gives an empty list instead of an
    // exception.
    for (const auto& entry : std::filesystem::directory_iterator(dir, error)) {
        std::string name = entry.path().filename().string();
        // Matches the form stemFileName gives: two digits, a dash, a title and .wav. The fixed
        // parts take 7 bytes, so more than 7 means the title is not empty, as in 01-a.wav.
        bool stemName = name.size() > 7 && std::isdigit(static_cast<unsigned char>(name[0])) &&
                        std::isdigit(static_cast<unsigned char>(name[1])) && name[2] == '-' &&
                        name.ends_with(".wav");
        std::string path = dir + "/" + name;
        // is_regular_file follows links, so links need their own test to be left out.
        if (!stemName || !entry.is_regular_file(error) || entry.is_symlink(error)) continue;
        // Paths are compared as text, so those in keep must be spelled as this dir, a slash and
        // the name.
        if (std::find(keep.begin(), keep.end(), path) == keep.end()) found.push_back(path);
    }
    // A directory is read in no particular order; sorting makes the result repeatable.
    std::sort(found.begin(), found.end());
    return found;
}

// The song's own track name comes first. Without one, melodic instrument 5 gives melodic-5, and a
// drum track uses the drum's name, or the instrument number when it has none.
std::string stemTitle(const Song& song, int track) {
    const std::string& name = song.trackNames[static_cast<size_t>(track)];
    if (!name.empty()) return name;
    std::string drum = isMelodicTrack(track) ? "" : drumName(song.tracks[track].instrument);
    return std::string(isMelodicTrack(track) ? "melodic-" : "drums-") +
           (drum.empty() ? std::to_string(song.tracks[track].instrument) : drum);
}

std::string stemFileName(const Song& song, int track) {
    std::string name = stemTitle(song, track);
    // At most 100 bytes of the name, not cutting a UTF-8 sequence.
    if (name.size() > 100) {
        // name[end] is the first byte dropped. If it continues a UTF-8 sequence, the cut moves
        // back to that sequence's first byte: with a two-byte character at 99 and 100, end becomes
        // 99 and the whole character goes.
        size_t end = 100;
        while (end > 0 && (static_cast<unsigned char>(name[end]) & 0xC0) == 0x80) --end;
        name.resize(end);
    }
    // Replacing the separators keeps a track name from pointing into another folder.
    for (char& c : name)
        if (static_cast<unsigned char>(c) < 0x20 || std::strchr("/\\:*?\"<>|", c)) c = '-';
    char number[16];
    // Track 0 becomes 01-. The number keeps tracks with equal titles in separate files.
    std::snprintf(number, sizeof number, "%02d-", track + 1);
    return number + name + ".wav";
}

// The mix lies beside the stem folder, not in it: a/b// gives a/b.wav. A lone slash is kept while
// trimming.
std::string stemMixPath(const std::string& dir) {
    std::string folder = dir;
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    size_t slash = folder.find_last_of('/');
    std::string last = slash == std::string::npos ? folder : folder.substr(slash + 1);
    // These spellings hold no usable name, so it is taken from the absolute path. For . in
    // /music/song the normal form is /music/song/, which ends in a slash and has no file name; its
    // parent path yields song, and the result is ./../song.wav. The root folder has no name at all
    // and gives an empty string.
    if (last.empty() || last == "." || last == "..") {
        std::error_code error;
        std::filesystem::path absolute = std::filesystem::absolute(folder, error).lexically_normal();
        std::string name = absolute.has_filename() ? absolute.filename().string()
                                                   : absolute.parent_path().filename().string();
        if (error || name.empty()) return "";
        return folder + "/../" + name + ".wav";
    }
    return folder + ".wav";
}

bool refuseRunawayRender(const Options& o, const Song& song, int64_t ticks,
                         int64_t extraFrames) {
    // An explicit tick count is the user's own choice of length and is not limited.
    if (o.ticks >= 0) return false;
    const int32_t samplesPerTick = samplesPerTickFor(song.wait, RenderRate);
    // Dividing the limit instead of multiplying the ticks cannot overflow, and the test for 0
    // frames per tick must come before the division. With ticks of a hundredth of a second and no
    // extra frames, up to 720000 ticks pass. Negative ticks mean a play without end.
    if (ticks >= 0 && samplesPerTick >= 0 &&
        (samplesPerTick == 0 ||
         ticks <= (LongestUnasked - extraFrames) / samplesPerTick))
        return false;

    std::string line = "tickplay: " + std::string(o.songPath) + " would ";
    if (ticks < 0) {
        line += "render without end";
    } else {
        // Computed in double because ticks times samplesPerTick may not fit 64 bits here.
        double frames = static_cast<double>(ticks) * samplesPerTick + static_cast<double>(extraFrames);
        line += "render " + durationText(frames / RenderRate) + " of sound (" +
                std::to_string(ticks) + " ticks of " + std::to_string(song.wait) + " ms";
        bool raw = o.output && std::strcmp(o.output, "-") == 0;
        bool flac = o.output && isFlacName(o.output);
        // A WAV file adds its 44-byte header to the 8 bytes per frame; the size of a FLAC file
        // depends on the sound, so none is told.
        if (!flac) line += ", " + sizeText(frames * 8 + (raw ? 0 : 44)) + (raw ? " of raw frames" : " as WAV");
        line += ")";
    }
    line += ", more than 2 hours";
    if (song.loopEnd > 0 && samplesPerTick > 0 &&
        static_cast<double>(song.loopEnd) * samplesPerTick > static_cast<double>(LongestUnasked))
        line += "; its loop end, tick " + std::to_string(song.loopEnd) +
                ", lies beyond 2 hours, the usual sign of a file that is not a song";
    line += "; --ticks N renders it anyway\n";
    std::fputs(line.c_str(), stderr);
    return true;
}

void printLoudness(const LoudnessFigures& f) {
    auto decibels = [](double linear) { return 20 * std::log10(linear); };
    if (std::isfinite(f.integrated))
        std::printf("integrated loudness: %.1f LUFS\n", f.integrated);
    else
        std::printf("integrated loudness: silent\n");
    std::printf("loudness range:      %.1f LU\n", f.range);
    // The logarithm of a zero peak is not finite, so silence is told in words.
    if (f.samplePeak > 0) {
        std::printf("sample peak:         %.1f dBFS (%.4f)\n", decibels(f.samplePeak), f.samplePeak);
        std::printf("true peak:           %.1f dBTP (%.4f)\n", decibels(f.truePeak), f.truePeak);
    } else {
        std::printf("sample peak:         silent\n");
        std::printf("true peak:           silent\n");
    }
}

// Gives the gain in dB that reaches the target, lowered where the true peak would pass -1 dBTP. At
// -20 LUFS with a true peak of 0.5 (-6.02 dBTP), a target of -14 asks for 6 dB, but the ceiling is
// 5.01 and wins. Silence gives 0.
double normalizingGain(const LoudnessFigures& measured, double target) {
    if (!std::isfinite(measured.integrated) || !(measured.truePeak > 0)) return 0;
    double gain = target - measured.integrated;
    // The true peak is the 16x meter's (true_peak.h); 0.01 dB below the ceiling leaves room
    // for the roundings of the gain and the samples and for a finer interpolation's reading.
    double ceiling = -1.0 - 20 * std::log10(measured.truePeak) - 0.01;
    return gain < ceiling ? gain : ceiling;
}

bool refuseUnmeasurable(const LoudnessFigures& measured) {
    // Silence passes here, since reportNormalizing has its own line for it. What is refused has
    // sound but no finite loudness, being either too short or too quiet.
    if (std::isfinite(measured.integrated) || !(measured.truePeak > 0)) return false;
    const int64_t shortest = RenderRate * 4 / 10;  // the 400 ms of a loudness block
    if (measured.frames < shortest)
        std::fprintf(stderr,
                     "tickplay: the render is %lld ms long: loudness is measured over 400 ms at "
                     "least, so it cannot be normalized (--gain sets its level)\n",
                     static_cast<long long>(measured.frames * 1000 / RenderRate));
    else
        std::fprintf(stderr,
                     "tickplay: the render is quieter than -70 LUFS throughout, where loudness "
                     "is not measured: it cannot be normalized (--gain sets its level)\n");
    return true;
}

void reportNormalizing(const LoudnessFigures& measured, double target, double gain) {
    if (!std::isfinite(measured.integrated)) {
        std::fprintf(stderr, "tickplay: the render is silent: nothing to normalize\n");
        return;
    }
    // The last argument repeats the subtraction in normalizingGain, so a smaller gain means that
    // the ceiling decided: 5.01 against 6 is marked as held, 6 against 6 is not.
    std::fprintf(stderr, "tickplay: measured %.1f LUFS, true peak %.1f dBTP: gain %+.2f dB for %g LUFS%s\n",
                 measured.integrated, 20 * std::log10(measured.truePeak), gain, target,
                 gain < target - measured.integrated ? " (held by the true peak)" : "");
}

// The peak must be above 0 for its logarithm; a peak of 1.25 reads +1.94 dBFS.
void reportClipping(const char* path, const SignalStats& stats) {
    std::fprintf(stderr, "tickplay: %llu samples beyond full scale were clipped in %s (peak %.4g, %+.2f dBFS)\n",
                 static_cast<unsigned long long>(stats.beyondFullScale), path, stats.peak,
                 20 * std::log10(stats.peak));
}

bool isFlacName(const char* name) {
    size_t n = std::strlen(name);
    const char* suffix = ".flac";
    // A bare .flac is not taken as a name, and shorter names would make the index below start
    // before the string.
    if (n <= 5) return false;
    for (size_t i = 0; i < 5; ++i)
        if (std::tolower(static_cast<unsigned char>(name[n - 5 + i])) != suffix[i]) return false;
    return true;
}

// An existing folder is success. Only the last part of the path is created, so its parent must
// exist.
bool makeFolder(const std::string& path) {
    struct stat info;
    if (stat(path.c_str(), &info) == 0) {
        if ((info.st_mode & S_IFMT) == S_IFDIR) return true;
        std::fprintf(stderr, "%s: not a folder\n", path.c_str());
        return false;
    }
#ifdef _WIN32
    int made = _mkdir(path.c_str());
#else
    int made = mkdir(path.c_str(), 0777);
#endif
    if (made != 0) {
        std::fprintf(stderr, "%s: %s\n", path.c_str(), std::strerror(errno));
        return false;
    }
    return true;
}

int reportInterrupted(int signal, int64_t ticks, int64_t frames) {
    std::fprintf(stderr, "tickplay: interrupted after %lld ticks (%g s)\n",
                 static_cast<long long>(ticks), static_cast<double>(frames) / RenderRate);
    // The shell's convention for an end by signal: SIGINT, 2, gives 130.
    return 128 + signal;
}
