// The Standard MIDI File layout, big-endian throughout:
//
//   "MThd" length(4) = 6, format(2), track count(2), division(2)
//   "MTrk" length(4), then events: delta time (variable length), event
//
// A variable-length number keeps 7 bits a byte, high bit set on all but the last byte, at
// most four bytes. Events: a channel message (status 0x80-0xEF and one or two data bytes; a
// data byte where a status is due repeats the last channel status: running status), a meta
// event 0xFF type length bytes, or a system exclusive 0xF0/0xF7 length bytes. Meta and system
// exclusive events cancel running status.
#include "song/midi_file.h"

namespace {

// Offsets count from the start of the file, so an error message can quote `at` directly. byte()
// and number() stop at `end`, which parseMidi narrows to one chunk at a time. The byte vector and
// the error string are held by reference and must outlive the reader.
struct Reader {
    const std::vector<uint8_t>& bytes;
    size_t at = 0;
    size_t end = 0;  // the current chunk's end
    std::string& error;
    std::string where;  // "track 2" while in a track chunk

    // Returns false so that a caller can return the call itself. The message quotes the current
    // `at`, so callers first move it back to the place at fault.
    bool fail(const std::string& message) {
        error = (where.empty() ? "" : where + ", ") + "byte " + std::to_string(at) + ": " + message;
        return false;
    }

    bool byte(uint8_t& value, const char* inside) {
        if (at >= end)
            return fail(std::string(inside) + " runs past the end of its chunk" +
                        (end < bytes.size() ? " (is the chunk length wrong?)" : " (is the file cut short?)"));
        value = bytes[at++];
        return true;
    }

    // Four groups of 7 bits fill at most 28 bits, so the shift loses nothing. Bytes 0x81 0x48 give
    // (1 << 7) | 0x48 = 200.
    bool number(uint32_t& value, const char* inside) {
        value = 0;
        for (int i = 0; i < 4; ++i) {
            uint8_t b = 0;  // set by byte(); given a value for GCC, which cannot see that
            if (!byte(b, inside)) return false;
            value = (value << 7) | (b & 0x7Fu);
            if (!(b & 0x80)) return true;
        }
        return fail(std::string("a variable-length number in ") + inside + " is longer than 4 bytes");
    }

    // Checks no bounds, not even `end`: the caller must know that offset + width lies within the
    // file.
    uint32_t be(size_t offset, int width) const {
        uint32_t v = 0;
        for (int i = 0; i < width; ++i) v = (v << 8) | bytes[offset + static_cast<size_t>(i)];
        return v;
    }

    // Reads events from `at` up to the chunk's end or an end-of-track event, whichever comes
    // first, summing the deltas into absolute ticks.
    bool track(MidiTrack& out) {
        uint32_t tick = 0;
        uint8_t running = 0;
        while (at < end) {
            uint32_t delta;
            if (!number(delta, "a delta time")) return false;
            tick += delta;
            MidiEvent e;
            e.tick = tick;
            // Taken after the delta time, so an error about the whole event points at its first
            // byte, not at where reading stopped.
            size_t eventAt = at;
            uint8_t status;
            if (!byte(status, "an event")) return false;
            // Zero can mean "no running status" because a real status is at least 0x80. The byte
            // just read is already the first data byte: after 0x90 60 100, the bytes 62 100 (with
            // their delta before them) make another 0x90 event with data1 62.
            if (status < 0x80) {
                if (running == 0) {
                    at = eventAt;
                    return fail("data byte " + std::to_string(status) + " where a status byte is due (no running status)");
                }
                e.status = running;
                e.data1 = status;
            } else if (status < 0xF0) {
                e.status = status;
                running = status;
                if (!byte(e.data1, "a channel message")) return false;
            } else {
                e.status = status;
                running = 0;
                // Only a meta event has a type byte ahead of its length.
                if (status == 0xFF && !byte(e.data1, "a meta event")) return false;
                if (status != 0xFF && status != 0xF0 && status != 0xF7) {
                    at = eventAt;
                    return fail("status byte " + std::to_string(status) + " is not allowed in a file");
                }
                uint32_t length;
                if (!number(length, status == 0xFF ? "a meta event" : "a system exclusive event"))
                    return false;
                // Comparing with the bytes left, instead of adding length to `at`, cannot
                // overflow, and `at` never passes `end`.
                if (length > end - at) {
                    at = eventAt;
                    return fail(std::string(status == 0xFF ? "a meta event" : "a system exclusive event") +
                                " of " + std::to_string(length) + " bytes runs past the end of its chunk" +
                                (end < bytes.size() ? " (is the chunk length wrong?)" : ""));
                }
                e.bytes.assign(bytes.begin() + static_cast<long>(at), bytes.begin() + static_cast<long>(at + length));
                at += length;
                bool last = status == 0xFF && e.data1 == MetaEndOfTrack;
                out.events.push_back(std::move(e));
                // Anything left in the chunk after end of track is ignored; parseMidi jumps to the
                // chunk's end.
                if (last) break;
                continue;
            }
            // The low four bits are the channel. Program change (0xC0) and channel pressure (0xD0)
            // have one data byte, so data2 stays 0 for them.
            uint8_t kind = e.status & 0xF0;
            if (kind != 0xC0 && kind != 0xD0 && !byte(e.data2, "a channel message")) return false;
            if ((e.data1 | e.data2) & 0x80) {
                at = eventAt;
                return fail("a channel message has a data byte above 127");
            }
            out.events.push_back(e);
        }
        return true;
    }
};

void putBE(std::vector<uint8_t>& out, uint32_t value, int width) {
    for (int i = width - 1; i >= 0; --i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

// Splits off 7-bit groups from the low end, then writes them in reverse: 200 gives groups 0x48 and
// 1, written as 0x81 0x48. The do loop makes zero one byte, and five groups cover all 32 bits.
void putNumber(std::vector<uint8_t>& out, uint32_t value) {
    uint8_t groups[5];
    int n = 0;
    do {
        groups[n++] = value & 0x7F;
        value >>= 7;
    } while (value != 0 && n < 5);
    while (n-- > 0) out.push_back(static_cast<uint8_t>(groups[n] | (n > 0 ? 0x80 : 0)));
}

}  // namespace

bool parseMidi(const std::vector<uint8_t>& bytes, MidiFile& file, std::string& error) {
    file = MidiFile{};
    Reader r{bytes, 0, bytes.size(), error, ""};
    if (bytes.size() < 4 || r.be(0, 4) != 0x4D546864)  // "MThd"
        return r.fail("not a Standard MIDI File: it does not start with an MThd chunk");
    // 14 is the 8-byte chunk head plus three 2-byte fields, which covers every fixed-offset read
    // below.
    if (bytes.size() < 14) {
        r.at = bytes.size();
        return r.fail("the file ends inside its MThd header");
    }
    uint32_t headerLength = r.be(4, 4);
    if (headerLength < 6) {
        r.at = 4;
        return r.fail("the MThd chunk says " + std::to_string(headerLength) + " bytes, not at least 6");
    }
    file.format = static_cast<int>(r.be(8, 2));
    uint32_t trackCount = r.be(10, 2);
    uint32_t division = r.be(12, 2);
    if (division & 0x8000) {
        r.at = 12;
        return r.fail("the time is counted in time-code frames, not ticks a quarter note; only the latter is read");
    }
    if (division == 0) {
        r.at = 12;
        return r.fail("the division is 0 ticks a quarter note");
    }
    file.division = static_cast<int>(division);
    if (headerLength > bytes.size() - 8) {
        r.at = bytes.size();
        return r.fail("the file ends inside its MThd header");
    }
    // A header longer than 6 bytes is accepted and its extra bytes are skipped.
    r.at = 8 + headerLength;
    // Only MTrk chunks count towards the total, and whatever follows the last one is not looked
    // at.
    while (file.tracks.size() < trackCount) {
        // `at` is never beyond the file's size here, since each length is checked before it is
        // added, so the subtraction cannot wrap.
        if (bytes.size() - r.at < 8) {
            // Otherwise the message would blame the track read before.
            r.where.clear();
            return r.fail("the file ends after " + std::to_string(file.tracks.size()) + " of the " +
                          std::to_string(trackCount) + " tracks the header gives (is it cut short?)");
        }
        size_t chunk = r.at;
        uint32_t id = r.be(chunk, 4);
        uint32_t length = r.be(chunk + 4, 4);
        r.at = chunk + 8;
        bool isTrack = id == 0x4D54726B;  // "MTrk"
        r.where = isTrack ? "track " + std::to_string(file.tracks.size() + 1) : "";
        if (length > bytes.size() - r.at) {
            r.at = chunk + 4;
            return r.fail("the chunk says " + std::to_string(length) + " bytes but only " +
                          std::to_string(bytes.size() - chunk - 8) + " are left (is the file cut short?)");
        }
        // Keeps events from reading into the next chunk.
        r.end = r.at + length;
        if (isTrack) {
            // Added before it is read, so after a failure the file still holds the events read so
            // far.
            file.tracks.emplace_back();
            if (!r.track(file.tracks.back())) return false;
        }
        r.at = r.end;
        r.end = bytes.size();
    }
    error.clear();
    return true;
}

std::vector<uint8_t> midiBytes(const MidiFile& file) {
    std::vector<uint8_t> out;
    putBE(out, 0x4D546864, 4);
    putBE(out, 6, 4);
    putBE(out, static_cast<uint32_t>(file.format), 2);
    putBE(out, static_cast<uint32_t>(file.tracks.size()), 2);
    putBE(out, static_cast<uint32_t>(file.division), 2);
    for (const MidiTrack& track : file.tracks) {
        // Built apart from `out` because the chunk's length is written ahead of its content.
        std::vector<uint8_t> body;
        uint32_t tick = 0;
        bool ended = false;
        for (const MidiEvent& e : track.events) {
            // Ticks 0, 96, 96 become deltas 0, 96, 0.
            putNumber(body, e.tick - tick);
            tick = e.tick;
            body.push_back(e.status);
            if (e.status == 0xFF || e.status == 0xF0 || e.status == 0xF7) {
                if (e.status == 0xFF) body.push_back(e.data1);
                putNumber(body, static_cast<uint32_t>(e.bytes.size()));
                body.insert(body.end(), e.bytes.begin(), e.bytes.end());
                ended = e.status == 0xFF && e.data1 == MetaEndOfTrack;
                if (ended) break;
                continue;
            }
            // The mask keeps a data byte from being taken for a status byte.
            body.push_back(e.data1 & 0x7F);
            uint8_t kind = e.status & 0xF0;
            if (kind != 0xC0 && kind != 0xD0) body.push_back(e.data2 & 0x7F);
        }
        // A zero delta puts the added event at the last event's tick, or at 0 in an empty track.
        if (!ended) {
            body.push_back(0);
            body.push_back(0xFF);
            body.push_back(MetaEndOfTrack);
            body.push_back(0);
        }
        putBE(out, 0x4D54726B, 4);
        putBE(out, static_cast<uint32_t>(body.size()), 4);
        out.insert(out.end(), body.begin(), body.end());
    }
    return out;
}
