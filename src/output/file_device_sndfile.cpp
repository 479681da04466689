// The WAV and FLAC writers, through libsndfile. The file is created here (so a failure is
// reported with the system's own text), under a temporary name beside the target that is
// put in place when the render ends, and handed to libsndfile as a descriptor.
#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "output/file_commit.h"
#include "output/file_device.h"
#include "output/output_ring.h"
#include "output/wav_header.h"

namespace {

// Address space set free just before the FLAC encoder starts (startFlacEncoder).
constexpr size_t FlacEncoderReserve = 4u << 20;

// The tags go in before the first frame: libsndfile then writes them into the header.
void tagFile(SNDFILE* file, const FileTags& given) {
    const struct {
        int kind;
        const std::string& text;
    } tags[] = {{SF_STR_TITLE, given.title},     {SF_STR_ARTIST, given.artist},
                {SF_STR_COMMENT, given.comment}, {SF_STR_ALBUM, given.album},
                {SF_STR_TRACKNUMBER, given.trackNumber}};
    for (const auto& tag : tags)
        if (!tag.text.empty()) sf_set_string(file, tag.kind, tag.text.c_str());
}

struct SoundFileOutput {
    SNDFILE* file;
    int fd;  // libsndfile leaves it open: the WAV header is made plain after closing
    std::string path;
    PendingFile pending;
    bool flac;
    int64_t framesWritten;
    DeviceCallback callback;
    uintptr_t instance;
    std::string failure;  // set once, at the first failed write
};

// libsndfile starts the FLAC encoder at the first write: it initialises libFLAC's encoder,
// which checks its own allocations, and then allocates its conversion buffer without
// checking it. Under a memory limit that leaves room for the one but not for the other, the
// first write converts into a null buffer and crashes. So the encoder is started here,
// before anything is rendered, right after freeing a reserve taken for it, which leaves
// room for both; whether the encoder started is seen in the file, which then holds the
// stream's header. False after reporting when it could not start.
bool startFlacEncoder(SNDFILE* file, int fd, const char* path) {
    void* reserve = std::malloc(FlacEncoderReserve);
    errno = 0;
    if (reserve) {
        std::free(reserve);
        sf_command(file, SFC_UPDATE_HEADER_NOW, nullptr, 0);
        // A device (/dev/null) keeps no position to see the header by.
        struct stat info;
        if (lseek(fd, 0, SEEK_CUR) > 0 || (fstat(fd, &info) == 0 && !S_ISREG(info.st_mode)))
            return true;
    }
    std::fprintf(stderr, "%s: %s\n", path, std::strerror(errno && errno != ENOMEM ? errno : ENOMEM));
    return false;
}

int32_t openSoundFile(void** device, const char* path, const DeviceFormat* format,
                      DeviceCallback callback, uintptr_t instance, int fileFormat) {
    // The WAV header is written last, over the file's start: a pipe cannot take that.
    struct stat target;
    const bool flac = (fileFormat & SF_FORMAT_TYPEMASK) == SF_FORMAT_FLAC;
    if (!flac && stat(path, &target) == 0 && (S_ISFIFO(target.st_mode) || S_ISSOCK(target.st_mode))) {
        std::fprintf(stderr,
                     "%s: a WAV file cannot be written into a pipe (its header is written "
                     "last): -o - writes the raw frames to standard output, or name a .flac\n",
                     path);
        return 1;
    }
    PendingFile pending;
    std::string problem;
    int fd = createPendingFile(path, pending, problem);
    if (fd < 0) {
        std::fprintf(stderr, "%s\n", problem.c_str());
        return 1;
    }
    SF_INFO info;
    std::memset(&info, 0, sizeof info);
    info.samplerate = static_cast<int>(format->samplesPerSec);
    info.channels = format->channels;
    info.format = fileFormat;
    errno = 0;
    SNDFILE* file = sf_open_fd(fd, SFM_WRITE, &info, SF_FALSE);
    if (!file) {  // e.g. the header cannot be written
        std::fprintf(stderr, "%s: %s\n", path, errno ? std::strerror(errno) : sf_strerror(nullptr));
        close(fd);
        discardPendingFile(pending);
        return 1;
    }
    // Integer samples: values beyond full scale are clipped, not wrapped. A float WAV gets no
    // PEAK chunk: the header holds only the format and the data. WAV is written as RF64, which
    // turns itself into plain WAV on closing when it stays below 4 GiB; its header is made
    // plain after closing (wav_header.h).
    // The ring's user gives the tags (none when it gives nothing).
    if (const auto* tags = static_cast<const FileTags*>(deviceContextOf(instance)))
        tagFile(file, *tags);
    sf_command(file, SFC_SET_CLIPPING, nullptr, SF_TRUE);
    sf_command(file, SFC_SET_ADD_PEAK_CHUNK, nullptr, SF_FALSE);
    if ((fileFormat & SF_FORMAT_TYPEMASK) == SF_FORMAT_RF64)
        sf_command(file, SFC_RF64_AUTO_DOWNGRADE, nullptr, SF_TRUE);
    if (flac && !startFlacEncoder(file, fd, path)) {
        sf_close(file);
        close(fd);
        discardPendingFile(pending);
        return 1;
    }
    *device = new SoundFileOutput{file, fd, path, pending, flac, 0, callback, instance, {}};
    return 0;
}

int32_t wavOpen(void** device, const char* path, const DeviceFormat* format,
                DeviceCallback callback, uintptr_t instance) {
    return openSoundFile(device, path, format, callback, instance, SF_FORMAT_RF64 | SF_FORMAT_FLOAT);
}

int32_t flacOpen(void** device, const char* path, const DeviceFormat* format,
                 DeviceCallback callback, uintptr_t instance) {
    return openSoundFile(device, path, format, callback, instance, SF_FORMAT_FLAC | SF_FORMAT_PCM_24);
}

int32_t soundFileWrite(void* device, BufferHeader* header) {
    SoundFileOutput& out = *static_cast<SoundFileOutput*>(device);
    sf_count_t frames = header->bufferLength / 8;
    errno = 0;
    if (out.failure.empty()) {
        sf_count_t written =
            sf_writef_float(out.file, reinterpret_cast<const float*>(header->data), frames);
        if (written > 0) out.framesWritten += written;
        if (written != frames)
            out.failure = out.path + ": " + (errno ? std::strerror(errno) : sf_strerror(out.file));
    }
    out.callback(device, WomDone, out.instance, reinterpret_cast<uintptr_t>(header), 0);
    return 0;
}

int32_t soundFileFinish(void* device) {
    SoundFileOutput* out = static_cast<SoundFileOutput*>(device);
    int error = sf_close(out->file);
    if (error != 0) std::fprintf(stderr, "%s: %s\n", out->path.c_str(), sf_error_number(error));
    if (error == 0 && !plainFloatWavHeader(out->fd)) {
        std::fprintf(stderr, "%s: %s\n", out->path.c_str(), std::strerror(errno));
        error = 1;
    }
    std::string problem;
    if (!closePendingFile(out->fd, out->pending, problem)) {
        if (error == 0) std::fprintf(stderr, "%s\n", problem.c_str());
        error = 1;
    }
    const bool failed = error != 0 || !out->failure.empty();
    if (failed && out->flac && !out->pending.temporary.empty()) {
        // A FLAC stream cut by a failed write loses sync where it was cut, and its header
        // gives a length it does not hold: no decoder reads it to its end.
        discardPendingFile(out->pending);
        std::fprintf(stderr, "tickplay: the FLAC stream cut by the failure is removed (%s %s)\n",
                     out->path.c_str(),
                     out->pending.targetExisted ? "is left as it was" : "was not written");
        error = 1;
    } else if (!commitPendingFile(out->pending, failed, out->framesWritten) && error == 0) {
        error = 1;
    }
    delete out;
    return error;
}

const char* soundFileFailure(void* device) {
    const SoundFileOutput& out = *static_cast<SoundFileOutput*>(device);
    return out.failure.empty() ? nullptr : out.failure.c_str();
}

}  // namespace


const AudioDevice wavFileDevice = {
    "wav",          wavOpen,         markHeaderPrepared, soundFileWrite, markHeaderUnprepared,
    sleepOneMillisecond, soundFileFinish, soundFileFailure,
};

const AudioDevice flacFileDevice = {
    "flac",         flacOpen,        markHeaderPrepared, soundFileWrite, markHeaderUnprepared,
    sleepOneMillisecond, soundFileFinish, soundFileFailure,
};
