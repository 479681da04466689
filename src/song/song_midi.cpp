// MIDI import and export. The import walks every event of the file in time order (ties in
// track order, then file order), keeping each channel's program, volume and pan, and puts
// each note on a song track:
// - melodic channels get a track each in the order of their first notes; a note that finds
//   its channel's tracks busy (a chord, an overlap) takes a track no channel has, else it is
//   dropped;
// - channel 10's hits go to one drum track for each MIDI track and kit sound.
// Each song track also takes settings from its MIDI track's instrument name, which the
// export writes: "waveform 53", "short notes", "fine-tune 20". Channel 10's pitch bend gives a hit its drum key.
#include "song/song_midi.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <deque>
#include <map>
#include <sstream>

#include "song/song_text.h"

namespace {

constexpr int DrumChannel = 9;
constexpr int KeyOffset = 23;  // MIDI note of key 0
constexpr int DrumSlots = 12;  // a drum track's instrument is a slot modulo this

// General MIDI families (eight programs each) and the bank's waveform that plays each.
struct Family {
    const char* name;
    int waveform;
};
constexpr Family Families[16] = {
    {"piano", 3},           {"chromatic percussion", 72}, {"organ", 14},       {"guitar", 52},
    {"bass", 53},           {"strings", 50},              {"ensemble", 22},    {"brass", 24},
    {"reed", 23},           {"pipe", 8},                  {"synth lead", 36},  {"synth pad", 58},
    {"synth effects", 76},  {"ethnic", 71},               {"percussive", 73},  {"sound effects", 90}};

// The drum keys and the kit sound each plays. Slots: kick 0, snare 2, tom 4, closed-hat 5,
// open-hat 6, cowbell 8. The exact keys come first; the others stand in.
struct DrumKey {
    int key;
    int slot;
};
constexpr DrumKey ExactKeys[] = {{36, 0}, {38, 2}, {42, 5}, {46, 6}, {45, 4}, {56, 8},
                                 {35, 0}, {40, 2}, {41, 4}, {43, 4}, {47, 4}, {48, 4},
                                 {50, 4}, {44, 5}};
// Keys 27 to 87 that are no kit sound, and the one that stands in.
constexpr DrumKey NearKeys[] = {
    {27, 5}, {28, 2}, {29, 2}, {30, 2}, {31, 5}, {32, 5}, {33, 5}, {34, 8}, {37, 2}, {39, 2},
    {49, 6}, {51, 6}, {52, 6}, {53, 6}, {54, 5}, {55, 6}, {57, 6}, {58, 8}, {59, 6}, {60, 4},
    {61, 4}, {62, 4}, {63, 4}, {64, 4}, {65, 4}, {66, 4}, {67, 8}, {68, 8}, {69, 5}, {70, 5},
    {71, 5}, {72, 5}, {73, 5}, {74, 5}, {75, 8}, {76, 8}, {77, 8}, {78, 4}, {79, 4}, {80, 5},
    {81, 6}, {82, 5}, {83, 5}, {84, 5}, {85, 8}, {86, 4}, {87, 4}};

int gmKeyOfSlot(int slot) {
    for (const DrumKey& d : ExactKeys)
        if (d.slot == slot) return d.key;
    return -1;
}

int volumeOf(int velocity, int channelVolume) { return (velocity * channelVolume * 2 + 127) / 254; }
int panOf(int controller) { return (controller * 12 * 2 + 127) / 254; }
int controllerOfPan(int pan) { return (pan * 127 * 2 + 12) / 24; }

// A drum key is a pitch: key k plays the sound at k / 65 of its natural speed, which is
// 12 log2(k / 65) semitones. On channel 10 the pitch bend carries it, over a bend range of
// 24 semitones that the export sets (the import follows the range a file sets).
constexpr int DrumBendRange = 24;
int bendOfDrumKey(int key) {
    double semitones = 12.0 * std::log2(std::max(key, 1) / static_cast<double>(NaturalDrumKey));
    return std::clamp(static_cast<int>(std::lround(8192 + semitones * 8192 / DrumBendRange)), 0, 16383);
}
int drumKeyOfBend(int bend, int range) {
    double semitones = (bend - 8192) * static_cast<double>(range) / 8192;
    return std::clamp(static_cast<int>(std::lround(NaturalDrumKey * std::exp2(semitones / 12))), 0, 254);
}

// What a MIDI track's instrument name sets.
struct TrackSettings {
    int waveform = -1;
    int fineTune = -1;
    bool shortNotes = false;
};

TrackSettings settingsOf(const std::string& text) {
    TrackSettings s;
    std::stringstream items(text);
    for (std::string item; std::getline(items, item, ',');) {
        std::istringstream words(item);
        std::string a, b, rest;
        words >> a >> b;
        if (words >> rest) continue;
        auto value = [](const std::string& w, int high) {
            if (w.empty() || w.size() > 5 || w.find_first_not_of("0123456789") != std::string::npos) return -1;
            int v = std::stoi(w);
            return v <= high ? v : -1;
        };
        if (a == "waveform") s.waveform = value(b, 255);
        else if (a == "fine-tune") s.fineTune = value(b, 65535);
        else if (a == "short" && b == "notes") s.shortNotes = true;
    }
    return s;
}

// A record of an imported track: absolute volume and pan, written as '-' where unchanged.
struct Record {
    int key = NoChange;
    int length = 255;
    int volume = -1;
    int pan = -1;
};

struct SongTrack {
    int source = -1;  // the channel (melodic) or drum group that owns the track
    int midiTrack = -1;
    std::map<int64_t, Record> records;
    int64_t busyUntil = 0;  // the sounding note's end tick
    int64_t lastStart = -1;
    int velocity = 0;  // of the sounding note
};

struct Timed {
    uint32_t tick;
    int track;
    const MidiEvent* event;
};

// What a channel has set so far.
struct Channel {
    int volume = 127, pan = 64, program = -1;
    int bend = 8192, bendRange = 2, rpn = -1;  // rpn: the parameter number controller 6 sets
    bool playing = false, programWarned = false, bendWarned = false;
};

uint32_t tempoOf(const MidiEvent& e) {
    return (static_cast<uint32_t>(static_cast<uint8_t>(e.bytes[0])) << 16) |
           (static_cast<uint32_t>(static_cast<uint8_t>(e.bytes[1])) << 8) | static_cast<uint8_t>(e.bytes[2]);
}

std::string programText(int program);

struct Importer {
    const MidiFile& file;
    const MidiImportOptions& options;
    MidiImport& song;
    std::vector<Timed> events{};  // every track's, in time order
    std::array<SongTrack, 16> tracks{};
    std::vector<TrackSettings> settings{};  // of each MIDI track
    std::vector<std::string> names{};       // of each MIDI track
    uint32_t tempo = 500000;              // the first, in microseconds a quarter note
    int64_t ticksPerBar = 1;
    std::map<std::pair<int, int>, std::map<std::string, int>> dropped{};  // (track, bar): reason, count

    std::array<Channel, 16> channels{};
    std::array<std::vector<int>, 16> owned{};  // the song tracks of each melodic channel
    std::array<int, 16> firstTrack{};        // the MIDI track of each channel's first note
    size_t nextFree = 0;                     // the first melodic track no channel has
    std::map<size_t, uint32_t> noteEnd{};    // note-on event index: its end tick
    std::map<std::pair<int, int>, int> drumTrack{};  // (MIDI track, slot): song track
    std::map<int, bool> drumKeyWarned{};
    uint32_t lastTempo = 0;
    int tempoWarnedBar = 0;
    int64_t loopStart = -1, loopEnd = -1, songEnd = 0;

    int64_t quantize(uint32_t tick) const {
        int64_t whole = 4LL * file.division;
        return (static_cast<int64_t>(tick) * options.grid * 2 + whole) / (2 * whole);
    }
    int bar(uint32_t tick) const { return static_cast<int>(tick / ticksPerBar) + 1; }

    void warn(int track, uint32_t tick, std::string message) {
        song.warnings.push_back({track + 1, bar(tick), std::move(message)});
    }
    void drop(int track, uint32_t tick, const std::string& reason) { ++dropped[{track + 1, bar(tick)}][reason]; }

    // Every event of every track in time order: ties in track order, then file order.
    void mergeTracks() {
        for (size_t t = 0; t < file.tracks.size(); ++t)
            for (const MidiEvent& e : file.tracks[t].events) events.push_back({e.tick, static_cast<int>(t), &e});
        std::stable_sort(events.begin(), events.end(), [](const Timed& a, const Timed& b) { return a.tick < b.tick; });
    }

    // The first tempo and time signature, the track names and instrument names; the tick
    // length. False when the tempo gives no tick length the song can have.
    bool readHeader(std::string& error) {
        bool tempoSeen = false, meterSeen = false;
        int numerator = 4, denominator = 4;
        names.assign(file.tracks.size(), "");
        settings.assign(file.tracks.size(), TrackSettings{});
        for (const Timed& t : events) {
            const MidiEvent& e = *t.event;
            if (e.status != 0xFF) continue;
            if (e.data1 == MetaTempo && e.bytes.size() == 3 && !tempoSeen) {
                tempo = std::max<uint32_t>(1, tempoOf(e));
                tempoSeen = true;
            } else if (e.data1 == MetaTimeSignature && e.bytes.size() >= 2 && !meterSeen) {
                numerator = std::max(1, static_cast<int>(static_cast<uint8_t>(e.bytes[0])));
                denominator = 1 << std::min(6, static_cast<int>(static_cast<uint8_t>(e.bytes[1])));
                meterSeen = true;
            } else if (e.data1 == MetaTrackName && names[static_cast<size_t>(t.track)].empty()) {
                names[static_cast<size_t>(t.track)] = e.bytes;
            } else if (e.data1 == MetaInstrumentName) {
                settings[static_cast<size_t>(t.track)] = settingsOf(e.bytes);
            }
        }
        lastTempo = tempo;
        ticksPerBar = std::max<int64_t>(1, 4LL * file.division * numerator / denominator);
        song.ticksPerBeat = options.grid / 4;
        song.beatsPerMinute = std::round(60000000.0 / tempo * 1000) / 1000;
        double exact = 60000.0 / (song.beatsPerMinute * song.ticksPerBeat);
        double wait = std::floor(exact + 0.5);
        if (!(wait >= 1 && wait <= 65535) || song.beatsPerMinute <= 0) {
            error = "the tempo of " + formatNumber(60000000.0 / tempo) +
                    " beats a minute gives ticks of " + formatNumber(exact) + " ms on a grid of 1/" +
                    std::to_string(options.grid) + ", outside 1 to 65535";
            return false;
        }
        song.image.wait = static_cast<uint16_t>(wait);
        return true;
    }

    // Each melodic channel's first track, in the order of the channels' first notes.
    void giveChannelsTracks() {
        firstTrack.fill(-1);
        std::vector<int> order;
        for (const Timed& t : events) {
            const MidiEvent& e = *t.event;
            size_t channel = e.status & 0x0Fu;
            if ((e.status & 0xF0) == 0x90 && e.data2 > 0 && channel != DrumChannel && firstTrack[channel] < 0) {
                firstTrack[channel] = t.track;
                order.push_back(static_cast<int>(channel));
            }
        }
        for (size_t i = 0; i < order.size() && i < static_cast<size_t>(MelodicTrackCount); ++i) {
            size_t channel = static_cast<size_t>(order[i]);
            tracks[i].source = order[i];
            tracks[i].midiTrack = firstTrack[channel];
            owned[channel].push_back(static_cast<int>(i));
        }
        nextFree = std::min<size_t>(order.size(), MelodicTrackCount);
    }

    // Note lengths: each note-on is paired with the first open note of its key and channel;
    // a note never closed lasts to the file's last event.
    void pairNotes() {
        std::map<std::pair<int, int>, std::deque<size_t>> open;
        uint32_t last = 0;
        for (size_t i = 0; i < events.size(); ++i) {
            const MidiEvent& e = *events[i].event;
            last = std::max(last, e.tick);
            int kind = e.status & 0xF0;
            std::pair<int, int> key{e.status & 0x0F, e.data1};
            if (kind == 0x90 && e.data2 > 0) {
                open[key].push_back(i);
            } else if ((kind == 0x80 || kind == 0x90) && !open[key].empty()) {
                noteEnd[open[key].front()] = e.tick;
                open[key].pop_front();
            }
        }
        for (auto& [key, starts] : open)
            for (size_t i : starts) noteEnd[i] = last;
    }

    void meta(const Timed& t, int64_t q) {
        const MidiEvent& e = *t.event;
        if (e.data1 == MetaTempo && e.bytes.size() == 3) {
            uint32_t value = tempoOf(e);
            // One warning for each bar where the tempo moves off the first one.
            if (value != tempo && value != 0 && value != lastTempo && tempoWarnedBar != bar(e.tick)) {
                warn(t.track, e.tick,
                     "the tempo changes to " + formatNumber(60000000.0 / value) +
                         " beats a minute; the song keeps " + formatNumber(song.beatsPerMinute) +
                         " (it has one tick length)");
                tempoWarnedBar = bar(e.tick);
            }
            if (value != 0) lastTempo = value;
        } else if (e.data1 == MetaMarker || e.data1 == MetaText) {
            std::string text = e.bytes;
            for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            if (text == "loopstart" && loopStart < 0) loopStart = q;
            if (text == "loopend" && loopEnd < 0) loopEnd = q;
        }
    }

    // A program change, pitch bend or controller.
    void channelSetting(const Timed& t, Channel& ch, int64_t q) {
        const MidiEvent& e = *t.event;
        const int channel = e.status & 0x0F, kind = e.status & 0xF0;
        if (kind == 0xC0) {
            if (!ch.playing) {
                ch.program = e.data1;
            } else if (e.data1 != ch.program && !ch.programWarned && channel != DrumChannel) {
                warn(t.track, e.tick,
                     "channel " + std::to_string(channel + 1) + " changes to program " + programText(e.data1) +
                         "; its tracks keep the waveform of its first program");
                ch.programWarned = true;
            }
        } else if (kind == 0xE0) {
            ch.bend = e.data1 | (e.data2 << 7);
            if (channel != DrumChannel && !ch.bendWarned && ch.bend != 8192) {
                warn(t.track, e.tick, "channel " + std::to_string(channel + 1) + " bends its pitch: bends are left out");
                ch.bendWarned = true;
            }
        } else if (kind == 0xB0) {
            if (e.data1 == 111 && loopStart < 0) loopStart = q;
            if (e.data1 == 101) ch.rpn = (e.data2 << 7) | (ch.rpn < 0 ? 0 : ch.rpn & 0x7F);
            if (e.data1 == 100) ch.rpn = (ch.rpn < 0 ? 0 : ch.rpn & ~0x7F) | e.data2;
            if (e.data1 == 6 && ch.rpn == 0) ch.bendRange = std::max(1, static_cast<int>(e.data2));
            if (e.data1 != 7 && e.data1 != 10) return;
            (e.data1 == 7 ? ch.volume : ch.pan) = e.data2;
            if (channel == DrumChannel) return;  // a hit takes them when it starts
            // A change while a note sounds: a record without a key.
            for (int s : owned[static_cast<size_t>(channel)]) {
                SongTrack& track = tracks[static_cast<size_t>(s)];
                if (track.lastStart < 0 || track.busyUntil <= q) continue;
                Record& r = track.records[q];
                if (e.data1 == 7) r.volume = volumeOf(track.velocity, ch.volume);
                else r.pan = panOf(ch.pan);
            }
        }
    }

    // The drum track of the hit's MIDI track and kit sound, or null when it is dropped.
    SongTrack* drumTrackFor(const Timed& t, int64_t start) {
        const MidiEvent& e = *t.event;
        bool exact;
        int slot = drumSlotOfKey(e.data1, exact);
        if (!exact && !drumKeyWarned[e.data1]) {
            drumKeyWarned[e.data1] = true;
            warn(t.track, e.tick, "drum key " + std::to_string(e.data1) + " is no sound of the kit: " +
                                      drumName(slot) + " plays it");
        }
        auto found = drumTrack.find({t.track, slot});
        int index = found == drumTrack.end() ? -1 : found->second;
        if (index < 0) {
            for (int d = MelodicTrackCount; d < TrackCount && index < 0; ++d)
                if (tracks[static_cast<size_t>(d)].source < 0) index = d;
            if (index < 0) {
                drop(t.track, e.tick, "drum hits dropped: the 8 drum tracks are taken");
                return nullptr;
            }
            drumTrack[{t.track, slot}] = index;
            tracks[static_cast<size_t>(index)].source = 100 + slot;
            tracks[static_cast<size_t>(index)].midiTrack = t.track;
            song.image.tracks[static_cast<size_t>(index)].instrument = static_cast<uint8_t>(slot);
        }
        SongTrack* track = &tracks[static_cast<size_t>(index)];
        if (track->lastStart == start) {
            drop(t.track, e.tick, "drum hits dropped: two of one sound at one tick");
            return nullptr;
        }
        return track;
    }

    // A track of the note's channel that is free at its start, else one no channel has yet,
    // else null (the note is dropped).
    SongTrack* melodicTrackFor(const Timed& t, int64_t start) {
        const size_t channel = t.event->status & 0x0Fu;
        std::vector<int>& mine = owned[channel];
        for (int s : mine) {
            SongTrack& track = tracks[static_cast<size_t>(s)];
            if (track.busyUntil <= start && track.lastStart != start) return &track;
        }
        if (nextFree < static_cast<size_t>(MelodicTrackCount)) {
            SongTrack* track = &tracks[nextFree];
            track->source = static_cast<int>(channel);
            track->midiTrack = firstTrack[channel];
            mine.push_back(static_cast<int>(nextFree++));
            return track;
        }
        drop(t.track, t.event->tick,
             mine.empty() ? "notes dropped: more than 8 melodic channels"
                          : "notes of a chord or overlap dropped: no melodic track is free");
        return nullptr;
    }

    void note(size_t i, Channel& ch, int64_t start) {
        const Timed& t = events[i];
        const MidiEvent& e = *t.event;
        const bool drum = (e.status & 0x0F) == DrumChannel;
        ch.playing = true;
        const uint32_t end = noteEnd[i];
        int64_t length = end > e.tick ? std::max<int64_t>(1, quantize(end) - start) : 0;
        if (length > 255) {
            drop(t.track, e.tick, "notes longer than 255 ticks are cut to 255");
            length = 255;
        }
        songEnd = std::max(songEnd, start + std::max<int64_t>(length, 1));
        int key = drum ? drumKeyOfBend(ch.bend, ch.bendRange) : e.data1 - KeyOffset;
        if (key < 0) {
            drop(t.track, e.tick, "notes below B0 (MIDI note 23) dropped");
            return;
        }
        SongTrack* target = drum ? drumTrackFor(t, start) : melodicTrackFor(t, start);
        if (!target) return;
        Record& r = target->records[start];
        r.key = key;
        r.length = static_cast<int>(length);
        r.volume = volumeOf(e.data2, ch.volume);
        r.pan = panOf(ch.pan);
        target->lastStart = start;
        target->busyUntil = start + length;
        target->velocity = e.data2;
        if (!drum && target->records.size() == 1) {  // no program: the first, a piano
            size_t index = static_cast<size_t>(target - tracks.data());
            song.image.tracks[index].instrument = static_cast<uint8_t>(waveformOfProgram(std::max(0, ch.program)));
        }
    }

    void walk() {
        for (size_t i = 0; i < events.size(); ++i) {
            const Timed& t = events[i];
            const MidiEvent& e = *t.event;
            const int64_t q = quantize(e.tick);
            if (e.status == 0xFF) {
                meta(t, q);
                continue;
            }
            if (e.status >= 0xF0) continue;
            Channel& ch = channels[e.status & 0x0Fu];
            if ((e.status & 0xF0) == 0x90 && e.data2 > 0) note(i, ch, q);
            else channelSetting(t, ch, q);
        }
    }

    // The warnings for what was dropped, the loop, the records and the names.
    void finish() {
        for (const auto& [where, reasons] : dropped)
            for (const auto& [reason, count] : reasons)
                song.warnings.push_back(
                    {where.first, where.second, std::to_string(count) + (count == 1 ? " time: " : " times: ") + reason});
        std::stable_sort(song.warnings.begin(), song.warnings.end(), [](const MidiWarning& a, const MidiWarning& b) {
            return a.track != b.track ? a.track < b.track : a.bar < b.bar;
        });

        // The loop: the markers, else the whole song to the end of its last bar.
        const int64_t barTicks =
            std::max<int64_t>(1, quantize(static_cast<uint32_t>(std::min<int64_t>(ticksPerBar, UINT32_MAX))));
        if (loopEnd < 0 || loopEnd <= loopStart) loopEnd = (songEnd + barTicks - 1) / barTicks * barTicks;
        if (loopStart < 0 || loopStart >= loopEnd) loopStart = 0;
        song.image.loopStart = static_cast<uint32_t>(std::min<int64_t>(loopStart, INT32_MAX));
        song.image.loopEnd = static_cast<uint32_t>(std::min<int64_t>(std::max<int64_t>(loopEnd, 1), INT32_MAX));

        // The records, volume and pan written only where they change.
        for (int s = 0; s < TrackCount; ++s) {
            SongTrack& track = tracks[static_cast<size_t>(s)];
            if (track.source < 0) continue;
            SongTrackImage& out = song.image.tracks[static_cast<size_t>(s)];
            const size_t from = static_cast<size_t>(std::max(0, track.midiTrack));
            if (isMelodicTrack(s)) {
                if (settings[from].waveform >= 0) out.instrument = static_cast<uint8_t>(settings[from].waveform);
                if (settings[from].fineTune >= 0) out.fineTune = static_cast<uint16_t>(settings[from].fineTune);
                out.noteMode = settings[from].shortNotes ? 1 : 0;
            }
            out.name = names[from];
            int volume = -1, pan = -1;
            for (const auto& [tick, r] : track.records) {
                if (tick > INT32_MAX || out.records.size() == 65535) break;
                SongRecord o{static_cast<uint32_t>(tick), static_cast<uint8_t>(r.key),
                             static_cast<uint8_t>(r.key == NoChange ? 255 : r.length), 255, 255};
                if (r.volume >= 0 && r.volume != volume) o.volume = static_cast<uint8_t>(volume = r.volume);
                if (r.pan >= 0 && r.pan != pan) o.pan = static_cast<uint8_t>(pan = r.pan);
                if (o.key == NoChange && o.volume == 255 && o.pan == 255) continue;
                out.records.push_back(o);
            }
        }
        // A first track without notes (a type-1 file's tempo track) names the song, and its
        // first text event is the song's comment.
        if (file.tracks.size() > 1) {
            bool notes = false;
            for (const MidiEvent& e : file.tracks[0].events) notes |= (e.status & 0xF0) == 0x90;
            if (!notes) {
                song.image.title = names[0];
                for (const MidiEvent& e : file.tracks[0].events)
                    if (e.status == 0xFF && e.data1 == MetaText) {
                        song.image.comment = e.bytes;
                        break;
                    }
            }
        }
    }
};

std::string programText(int program) {
    return std::to_string(program) + " (" + Families[program / 8].name + ")";
}

}  // namespace

int drumSlotOfKey(int key, bool& exact) {
    exact = true;
    for (const DrumKey& d : ExactKeys)
        if (d.key == key) return d.slot;
    exact = false;
    for (const DrumKey& d : NearKeys)
        if (d.key == key) return d.slot;
    return key < 35 ? 0 : 6;  // below the kit: a kick; above it: a cymbal's open hat
}

int waveformOfProgram(int program) { return Families[std::clamp(program, 0, 127) / 8].waveform; }

int programOfWaveform(int waveform) {
    for (int f = 0; f < 16; ++f)
        if (Families[f].waveform == waveform) return f * 8;
    // By the bank's ranges: soft tones, organs, additive series, pulses, saws, triangles and
    // ramps, bright tones, noisy ones.
    struct Range {
        int last, program;
    };
    static constexpr Range Ranges[] = {{9, 79}, {21, 16}, {29, 48}, {49, 80},
                                       {57, 81}, {69, 88}, {89, 8},  {99, 120}};
    for (const Range& r : Ranges)
        if (waveform % 100 <= r.last) return r.program;
    return 0;
}

bool importMidi(const MidiFile& file, const MidiImportOptions& options, MidiImport& song,
                std::string& error) {
    song = MidiImport{};
    if (file.format == 2) {
        error = "a type-2 file (independent patterns) is not read; only types 0 and 1";
        return false;
    }
    if (options.grid < 4 || options.grid % 4 != 0 || file.division <= 0) {
        error = "the grid must be 1/N with N a multiple of 4";
        return false;
    }
    Importer im{file, options, song};
    im.mergeTracks();
    if (!im.readHeader(error)) return false;
    im.giveChannelsTracks();
    im.pairNotes();
    im.walk();
    im.finish();
    return true;
}

std::string importedText(const MidiImport& song) {
    std::string text = songText(song.image);
    size_t wait = text.find("wait ");
    size_t end = text.find('\n', wait);
    if (wait != std::string::npos && (wait == 0 || text[wait - 1] == '\n'))
        text.replace(wait, end - wait,
                     "tempo " + formatNumber(song.beatsPerMinute) + " " +
                         std::to_string(song.ticksPerBeat) + "  # beats a minute, ticks a beat: " + std::to_string(song.image.wait) + " ms ticks");
    return text;
}

MidiFile exportMidi(const SongImage& image, const std::string& title, int ticksPerBeat,
                    std::vector<MidiExportWarning>& warnings) {
    warnings.clear();
    ticksPerBeat = std::clamp(ticksPerBeat, 1, 96);
    const uint32_t per = static_cast<uint32_t>(std::max(1, 96 / ticksPerBeat));  // MIDI ticks a song tick
    MidiFile file;
    file.format = 1;
    file.division = static_cast<int>(per) * ticksPerBeat;
    // A delta time holds at most 28 bits, so the file's ticks stop there.
    constexpr int64_t LastMidiTick = 0x0FFFFFFF;
    const int64_t lastTick = LastMidiTick / per - 256;  // room for the longest note after it
    auto at = [per](int64_t tick) { return static_cast<uint32_t>(std::clamp<int64_t>(tick, 0, LastMidiTick / per) * per); };
    auto meta = [](uint32_t tick, uint8_t type, const std::string& bytes) {
        MidiEvent e;
        e.tick = tick;
        e.status = 0xFF;
        e.data1 = type;
        e.bytes = bytes;
        return e;
    };
    auto message = [](uint32_t tick, int status, int a, int b) {
        MidiEvent e;
        e.tick = tick;
        e.status = static_cast<uint8_t>(status);
        e.data1 = static_cast<uint8_t>(std::clamp(a, 0, 127));
        e.data2 = static_cast<uint8_t>(std::clamp(b, 0, 127));
        return e;
    };

    // The first track: the title, the tempo, 4/4, the loop.
    MidiTrack first;
    if (!title.empty()) first.events.push_back(meta(0, MetaTrackName, title));
    if (!image.comment.empty()) first.events.push_back(meta(0, MetaText, image.comment));
    uint32_t tempo = static_cast<uint32_t>(std::clamp<int64_t>(int64_t{image.wait} * 1000 * ticksPerBeat, 1, 0xFFFFFF));
    first.events.push_back(meta(0, MetaTempo, std::string{static_cast<char>(tempo >> 16), static_cast<char>(tempo >> 8),
                                                        static_cast<char>(tempo)}));
    first.events.push_back(meta(0, MetaTimeSignature, std::string{4, 2, 24, 8}));
    const int32_t loopStart = static_cast<int32_t>(image.loopStart), loopEnd = static_cast<int32_t>(image.loopEnd);
    if (loopStart >= 0 && loopStart < loopEnd && loopEnd <= lastTick) {
        first.events.push_back(meta(at(loopStart), MetaMarker, "loopStart"));
        first.events.push_back(message(at(loopStart), 0xB0, 111, 0));
        first.events.push_back(meta(at(loopEnd), MetaMarker, "loopEnd"));
    } else {
        warnings.push_back({-1, "the loop (" + std::to_string(loopStart) + " to " + std::to_string(loopEnd) +
                                    ") is no span of ticks a MIDI file holds: no loop markers are written"});
    }
    file.tracks.push_back(first);

    // Each track's records as the player keeps them: the first at a tick.
    std::array<std::map<int32_t, SongRecord>, 16> events;
    for (int t = 0; t < TrackCount; ++t)
        for (const SongRecord& r : image.tracks[static_cast<size_t>(t)].records)
            if (static_cast<int32_t>(r.position) >= 0) events[static_cast<size_t>(t)].emplace(static_cast<int32_t>(r.position), r);

    // Drums share channel 10, so its pan is set before each hit whose track wants another.
    // The hits of all drum tracks in time order, then track order, as an import reads them.
    std::map<std::pair<int32_t, int>, int> drumPan;  // (tick, track): controller 10 to send first
    std::map<std::pair<int32_t, int>, int> drumBend;  // (tick, track): the pitch bend to send first
    bool drumsBend = false;
    {
        std::vector<std::pair<int32_t, int>> hits;
        std::array<int, 16> pan{};
        pan.fill(6);
        std::map<std::pair<int32_t, int>, int> panAt, bendAt;
        for (int t = MelodicTrackCount; t < TrackCount; ++t) {
            if (gmKeyOfSlot(image.tracks[static_cast<size_t>(t)].instrument % DrumSlots) < 0) continue;
            for (const auto& [tick, r] : events[static_cast<size_t>(t)]) {
                if (r.pan != 255) pan[static_cast<size_t>(t)] = std::min<int>(r.pan, 12);
                if (r.key != 255) {
                    hits.push_back({tick, t});
                    panAt[{tick, t}] = pan[static_cast<size_t>(t)];
                    bendAt[{tick, t}] = bendOfDrumKey(r.key);
                    drumsBend |= r.key != NaturalDrumKey;
                }
            }
        }
        std::sort(hits.begin(), hits.end());
        int channelPan = -1, channelBend = 8192;
        for (const auto& hit : hits) {
            int p = panAt[hit], b = bendAt[hit];
            if (p != channelPan) drumPan[hit] = controllerOfPan(p);
            if (b != channelBend) drumBend[hit] = b;
            channelPan = p;
            channelBend = b;
        }
    }
    bool bendRangeWritten = false;

    for (int t = 0; t < TrackCount; ++t) {
        const SongTrackImage& track = image.tracks[static_cast<size_t>(t)];
        const auto& records = events[static_cast<size_t>(t)];
        bool sounds = false;
        for (const auto& [tick, r] : records) sounds |= r.key != 255;
        if (!sounds) continue;
        const bool melodic = isMelodicTrack(t);
        const int channel = melodic ? t : DrumChannel;
        int drumKey = -1;
        if (!melodic) {
            drumKey = gmKeyOfSlot(track.instrument % DrumSlots);
            if (drumKey < 0) {
                warnings.push_back({t, "drum slot " + std::to_string(track.instrument % DrumSlots) +
                                           " is no sound of the General MIDI kit: the track is not written"});
                continue;
            }
        }
        MidiTrack out;
        std::string name = track.name;
        if (name.empty())
            name = std::to_string(t) + " " + (melodic ? "waveform " + std::to_string(track.instrument % 100)
                                                      : drumName(track.instrument % DrumSlots));
        out.events.push_back(meta(0, MetaTrackName, name));
        std::string settings;
        if (melodic) {
            settings = "waveform " + std::to_string(track.instrument);
            if (track.fineTune != 0) settings += ", fine-tune " + std::to_string(track.fineTune);
            if (track.noteMode != 0) settings += ", short notes";
        } else {
            settings = drumName(track.instrument % DrumSlots);
        }
        out.events.push_back(meta(0, MetaInstrumentName, settings));
        if (melodic) out.events.push_back(message(0, 0xC0 | channel, programOfWaveform(track.instrument), 0));
        if (!melodic && drumsBend && !bendRangeWritten) {  // the bend range: parameter 0, 24 semitones
            for (auto [controller, value] : {std::pair{101, 0}, {100, 0}, {6, DrumBendRange}, {38, 0}})
                out.events.push_back(message(0, 0xB0 | channel, controller, value));
            bendRangeWritten = true;
        }

        int volume = -1, pan = -1, clamped = 0, high = 0, late = 0;
        auto ordered = [](MidiEvent e, int rank) { return std::pair<MidiEvent, int>{e, rank}; };
        std::vector<std::pair<MidiEvent, int>> list;  // rank: 0 off, 1 controller, 2 on, 3 off of a zero-length note
        for (auto it = records.begin(); it != records.end(); ++it) {
            const auto& [tick, r] = *it;
            if (tick > lastTick) {
                ++late;
                continue;
            }
            const uint32_t now = at(tick);
            if (r.volume != 255) {
                int v = r.volume;
                if (v > 127) ++clamped, v = 127;
                if (melodic && v != volume) list.push_back(ordered(message(now, 0xB0 | channel, 7, v), 1));
                volume = v;
            }
            if (r.pan != 255) {
                int p = std::min<int>(r.pan, 12);
                if (r.pan > 12) ++clamped;
                if (melodic && p != pan) list.push_back(ordered(message(now, 0xB0 | channel, 10, controllerOfPan(p)), 1));
                pan = p;
            }
            if (r.key == 255) continue;
            int key = melodic ? r.key + KeyOffset : drumKey;
            if (key > 127) {
                ++high;
                continue;
            }
            int64_t length = r.length;
            auto next = std::next(it);
            while (next != records.end() && next->second.key == 255) ++next;
            if (next != records.end()) length = std::min<int64_t>(length, next->first - tick);
            if (!melodic) {
                auto found = drumPan.find({tick, t});
                if (found != drumPan.end()) list.push_back(ordered(message(now, 0xB0 | channel, 10, found->second), 1));
                auto bend = drumBend.find({tick, t});
                if (bend != drumBend.end())
                    list.push_back(ordered(message(now, 0xE0 | channel, bend->second & 0x7F, bend->second >> 7), 1));
            }
            int velocity = melodic ? 127 : std::max(1, std::min(volume < 0 ? 0 : volume, 127));
            if (!melodic && volume == 0) velocity = 1;
            list.push_back(ordered(message(now, 0x90 | channel, key, velocity), 2));
            list.push_back(ordered(message(at(tick + length), 0x80 | channel, key, 0), length == 0 ? 3 : 0));
        }
        std::stable_sort(list.begin(), list.end(), [](const auto& a, const auto& b) {
            return a.first.tick != b.first.tick ? a.first.tick < b.first.tick : a.second < b.second;
        });
        for (auto& [e, rank] : list) out.events.push_back(e);
        if (clamped > 0)
            warnings.push_back({t, std::to_string(clamped) + " volumes above 127 or pans past 12 are written as 127 and 12"});
        if (late > 0)
            warnings.push_back({t, std::to_string(late) + " records past tick " + std::to_string(lastTick) +
                                       " (the end of a MIDI file's time) are not written"});
        if (high > 0)
            warnings.push_back({t, std::to_string(high) + " notes above MIDI note 127 (key 104) are not written"});
        file.tracks.push_back(std::move(out));
    }
    return file;
}
