/*
 * Lays a song description out as little-endian bytes and moves byte vectors to and from disk. The
 * image is built whole in memory, and writeTo cuts it if asked before writing it. Values are not
 * validated, so a test can describe a malformed song.
 */
#include "support/song_builder.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

namespace {

void putLE16(std::vector<uint8_t>& out, uint32_t v) {
    out.push_back(static_cast<uint8_t>(v));
    out.push_back(static_cast<uint8_t>(v >> 8));
}

void putLE32(std::vector<uint8_t>& out, uint32_t v) {
    putLE16(out, v & 0xFFFF);
    putLE16(out, v >> 16);
}

}  // namespace

std::vector<uint8_t> SongBuilder::bytes() const {
    std::vector<uint8_t> out(leadingBytes.begin(), leadingBytes.end());
    putLE16(out, waitValue);
    out.insert(out.end(), gapBytes.begin(), gapBytes.end());
    putLE32(out, loopStartValue);
    putLE32(out, loopEndValue);
    for (const TrackBuilder& t : tracks) {
        putLE16(out, t.fineTuneValue);
        out.push_back(t.instrumentValue);
        out.push_back(t.noteModeValue);
        // A set noteCountValue may disagree with the records, whose block below is still written
        // in full.
        putLE16(out, t.noteCountValue.value_or(static_cast<uint16_t>(t.records.size())));
    }
    // Blocks hold columns, not rows: two records give 8 position bytes, then 2 keys, 2 lengths, 2
    // volumes and 2 pans. The first block starts at byte 18 + 16 * 6 = 114.
    for (const TrackBuilder& t : tracks) {
        for (const EventRecord& r : t.records) putLE32(out, r.position);
        for (const EventRecord& r : t.records) out.push_back(r.key);
        for (const EventRecord& r : t.records) out.push_back(r.length);
        for (const EventRecord& r : t.records) out.push_back(r.volume);
        for (const EventRecord& r : t.records) out.push_back(r.pan);
    }
    out.insert(out.end(), trailingBytes.begin(), trailingBytes.end());
    return out;
}

std::string SongBuilder::writeTo(const std::string& path, std::optional<size_t> size) const {
    std::vector<uint8_t> data = bytes();
    // A size beyond the end changes nothing: the data is not padded.
    if (size && *size < data.size()) data.resize(*size);
    writeFileBytes(path, data);
    return path;
}

void writeFileBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // Closing first flushes the buffer, so a late write error still reaches the check.
    out.close();
    ASSERT_TRUE(out.good()) << "cannot write " << path;
}

std::vector<uint8_t> readFileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}
