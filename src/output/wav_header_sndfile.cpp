// Built with the libsndfile writers it follows (POSIX file calls).
#include "output/wav_header.h"

#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

namespace {

// The chunks before the data lie within the first bytes; libsndfile keeps them under 512.
constexpr size_t HeaderReadSize = 4096;

constexpr uint8_t FloatSubformat[16] = {0x03, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00,
                                        0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71};

uint32_t read32le(const uint8_t* p) {
    return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

void write16le(uint8_t* p, uint16_t value) {
    p[0] = static_cast<uint8_t>(value);
    p[1] = static_cast<uint8_t>(value >> 8);
}

void write32le(uint8_t* p, uint32_t value) {
    write16le(p, static_cast<uint16_t>(value));
    write16le(p + 2, static_cast<uint16_t>(value >> 16));
}

}  // namespace

//   offset  size  extensible format chunk      plain format chunk, then JUNK
//   0       4     "fmt "                       "fmt "
//   4       4     40                           18
//   8       2     0xFFFE (extensible)          3 (IEEE float)
//   10      14    channels, rate, bytes a second, block size, bits: kept as they are
//   24      2     22 (extension size)          0
//   26      2     valid bits                   "JUNK", 14, and 14 zero bytes
//   28      4     channel mask
//   32      16    subformat GUID (float)
bool plainFloatWavHeader(int fd) {
    uint8_t header[HeaderReadSize];
    ssize_t got = pread(fd, header, sizeof header, 0);
    // A pipe, or a device opened for writing only: what was written stays as it is.
    if (got < 0) return errno == ESPIPE || errno == EBADF;
    size_t size = static_cast<size_t>(got);
    if (size < 12 || (std::memcmp(header, "RIFF", 4) != 0 && std::memcmp(header, "RF64", 4) != 0) ||
        std::memcmp(header + 8, "WAVE", 4) != 0)
        return true;
    size_t changedEnd = 0;
    for (size_t at = 12; at + 8 <= size;) {
        const uint8_t* id = header + at;
        uint32_t length = read32le(header + at + 4);
        if (std::memcmp(id, "data", 4) == 0) break;
        if (length > size - at - 8) break;  // runs past what was read: not a header we know
        uint8_t* body = header + at + 8;
        if (std::memcmp(id, "fmt ", 4) == 0 && length == 40 && body[0] == 0xFE && body[1] == 0xFF &&
            std::memcmp(body + 24, FloatSubformat, sizeof FloatSubformat) == 0) {
            write32le(header + at + 4, 18);
            write16le(body, 3);
            write16le(body + 16, 0);
            std::memcpy(body + 18, "JUNK", 4);
            write32le(body + 22, 14);
            std::memset(body + 26, 0, 14);
            changedEnd = at + 8 + length;
        } else if (std::memcmp(id, "PEAK", 4) == 0) {
            std::memcpy(header + at, "JUNK", 4);
            std::memset(body, 0, length);
            changedEnd = at + 8 + length;
        }
        at += 8 + length + (length & 1);
    }
    if (changedEnd == 0) return true;
    return pwrite(fd, header, changedEnd, 0) == static_cast<ssize_t>(changedEnd);
}
