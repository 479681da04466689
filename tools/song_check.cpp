// Each warning is worked out on the song as the player holds it: of several records at one
// tick only the first plays, ticks play in order from 0 with the jump from the loop end to
// the loop start, and notes sound for the frames startNote gives them.
#include "song_check.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdio>
#include <map>

#include "instruments/drum_bank.h"
#include "instruments/waveform_bank.h"
#include "playback/alias_measure.h"
#include "playback/render.h"
#include "playback/sequencer.h"

namespace {

constexpr double Rate = 48000.0;
constexpr double Nyquist = Rate / 2;
// A note whose aliases come within this many dB of it is worth a warning: the bank's bright
// waves reach it already around A5, the soft ones never (measured, see warnAliasing).
constexpr double AliasMargin = -40;
// This comes to 57,600,000 frames, twenty minutes at 48 kHz. The limit is tested before a tick is
// mixed, so the last tick may run past it.
constexpr int64_t MaxCheckedFrames = 48000LL * 60 * 20;  // the level is checked by mixing this far

// The format must consume exactly one double. Output longer than 63 characters is cut off by
// snprintf.
std::string number(double value, const char* format = "%.2f") {
    char text[64];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

// Keeps the 32 bits and reads them as signed: 0xFFFFFFFF becomes -1. Stored values from 2^31 up
// are therefore negative ticks, and a loop end in that range means that the song never loops.
int32_t asTick(uint32_t position) { return static_cast<int32_t>(position); }

// The highest harmonic of a 256-sample cycle whose amplitude is at least a tenth of the
// strongest one's (20 dB below it): above that a partial that folds back is clearly heard.
int topPartial(const int16_t* cycle) {
    // Indexed by harmonic number. Entry 0 stays 0, so a constant offset in the cycle can't count
    // as the strongest partial.
    std::array<double, WaveformLength / 2> amplitude{};
    const double pi = std::acos(-1.0);
    for (int h = 1; h < WaveformLength / 2; ++h) {
        // One term of a plain Fourier transform. The magnitude alone is kept, so it doesn't matter
        // where in its period the cycle starts, and the sum needs no scaling because the
        // amplitudes are compared only with each other.
        std::complex<double> sum = 0;
        for (int n = 0; n < WaveformLength; ++n)
            sum += static_cast<double>(cycle[n]) * std::polar(1.0, -2 * pi * h * n / WaveformLength);
        amplitude[static_cast<size_t>(h)] = std::abs(sum);
    }
    double strongest = *std::max_element(amplitude.begin(), amplitude.end());
    // Searching from the top makes the first hit the highest partial, whatever gaps lie below it.
    // With amplitudes 1, 1/4, 1/9, 1/16 the result is 3, since 0.111 reaches a tenth and 0.0625
    // does not. A silent cycle gives 0, which records() takes as nothing to check.
    for (int h = WaveformLength / 2 - 1; h >= 1; --h)
        if (strongest > 0 && amplitude[static_cast<size_t>(h)] >= strongest / 10) return h;
    return 0;
}

// The track as the player would start notes on it: its settings, no events.
Track trackOf(const SongTrackImage& image) {
    Track track;
    resetTrack(track, image.fineTune, image.instrument, image.noteMode != 0, 0);
    return track;
}

NoteEvent eventOf(const SongRecord& r) {
    return {asTick(r.position), r.key, r.length, r.volume, r.pan};
}

// The voice of a note started on the track from silence.
Voice noteOn(const SongImage& image, int t, const SongRecord& record,
             const Instruments& instruments, int32_t samplesPerTick) {
    Voice voice;
    startNote(voice, trackOf(image.tracks[static_cast<size_t>(t)]), t, eventOf(record), instruments,
              samplesPerTick, 1.0 / Rate);
    return voice;
}

// Ticks that play, as a list of runs [first, end): the first pass up to the loop end, then
// the loop (twice, so that what the first pass leaves sounding is counted), or from the loop
// start on when it cannot come back. `last` bounds the runs that never end.
struct TickRun {
    // 64 bits wide so that last + 1 and the run length can't overflow, even with a record at the
    // highest 32-bit tick.
    int64_t first, end;
};
// With loop start 4 and loop end 16 the runs are [0, 16), [4, 16), [4, 16). With loop start 20,
// loop end 16 and a last record at 40 they are [0, 16) and [20, 41). A loop end of 0 makes the
// first run empty. These cases must agree with tickIsReached() and playedTicks().
std::vector<TickRun> playedRuns(int32_t loopStart, int32_t loopEnd, int64_t last) {
    if (loopEnd < 0) return {{0, last + 1}};
    std::vector<TickRun> runs{{0, loopEnd}};
    if (loopStart < loopEnd) {
        runs.push_back({loopStart, loopEnd});
        runs.push_back({loopStart, loopEnd});
    } else {
        // The maximum turns a loop start beyond the last record into an empty run instead of one
        // that ends before it begins.
        runs.push_back({loopStart, std::max<int64_t>(loopStart, last + 1)});
    }
    return runs;
}

// "tick A" for one tick, else "ticks A to B".
std::string tickRange(int64_t first, int64_t last) {
    if (first == last) return "tick " + std::to_string(first);
    return "ticks " + std::to_string(first) + " to " + std::to_string(last);
}

std::string playedTicks(int32_t loopStart, int32_t loopEnd) {
    if (loopEnd < 0) return "play counts up from tick 0 and never loops (the loop end is negative)";
    std::string first = loopEnd > 0 ? tickRange(0, loopEnd - 1) + " play, then "
                                    : "play starts at the loop start: ";
    if (loopStart < loopEnd) {
        if (loopStart + 1 == loopEnd) return first + "tick " + std::to_string(loopStart) + " again and again";
        return first + std::to_string(loopStart) + " to " + std::to_string(loopEnd - 1) +
               " again and again";
    }
    return first + "from " + std::to_string(loopStart) + " on";
}

struct Checker {
    const SongImage& image;
    const SongTextLines* lines;
    const InstrumentFacts& instruments;
    std::vector<SongWarning> warnings;

    // A record of -1 means the whole track, and a track of -1 means the whole song. With source
    // text these fall back to the track's line and to the wait line.
    void warn(int track, int record, std::string message) {
        SongWarning w;
        w.track = track;
        w.record = record;
        w.message = std::move(message);
        if (lines && track >= 0)
            w.line = record >= 0 ? lines->recordLines[static_cast<size_t>(track)][static_cast<size_t>(record)]
                                 : lines->trackLine[static_cast<size_t>(track)];
        else if (lines)
            w.line = lines->waitLine;
        warnings.push_back(std::move(w));
    }

    // Needs a real record index, not -1. Without text the number counts from 1, so index 0 reads
    // "record 1".
    std::string where(int track, int record) const {
        if (lines) return "line " + std::to_string(lines->recordLines[static_cast<size_t>(track)][static_cast<size_t>(record)]);
        return "record " + std::to_string(record + 1);
    }

    void tempo() {
        if (!lines || lines->beatsPerMinute <= 0) return;
        // For 140 beats a minute at 4 ticks a beat the exact tick is 107.143 ms. A wait of 107 is
        // off by 0.143 ms on each of 560 ticks, a drift of 80 ms a minute, and is reported. At 120
        // beats the exact tick is 125 ms, and a wait of 125 has no drift.
        double exact = 60000.0 / (lines->beatsPerMinute * lines->ticksPerBeat);
        double drift = std::fabs(image.wait - exact) * (60000.0 / exact);
        if (drift > 1.0)
            warn(-1, -1, "tempo " + number(lines->beatsPerMinute, "%g") + " at " +
                             std::to_string(lines->ticksPerBeat) + " ticks a beat is " +
                             number(exact, "%.3f") + " ms a tick; " + std::to_string(image.wait) +
                             " ms drifts " + number(drift, "%.0f") + " ms a minute (it plays at " +
                             number(60000.0 / (image.wait * lines->ticksPerBeat), "%.3f") +
                             " beats a minute)");
    }

    void records(int t) {
        const SongTrackImage& track = image.tracks[static_cast<size_t>(t)];
        const bool melodic = isMelodicTrack(t);
        const int32_t loopStart = asTick(image.loopStart), loopEnd = asTick(image.loopEnd);
        std::map<int32_t, int> firstAt;  // tick -> record that the player keeps there
        int emptySlotNotes = 0, emptySlotFirst = -1;
        int aliasing = -1;  // the record with the highest aliasing key
        for (int i = 0; i < static_cast<int>(track.records.size()); ++i) {
            const SongRecord& r = track.records[static_cast<size_t>(i)];
            const int32_t tick = asTick(r.position);
            auto [at, fresh] = firstAt.emplace(tick, i);
            if (!fresh) {
                warn(t, i, "tick " + std::to_string(tick) + " already has a record on this track (" +
                               where(t, at->second) + "): this one is never played");
                continue;
            }
            if (i > 0 && tick < asTick(track.records[static_cast<size_t>(i - 1)].position))
                warn(t, i, "tick " + std::to_string(tick) + " comes before the previous record's (" +
                               std::to_string(asTick(track.records[static_cast<size_t>(i - 1)].position)) +
                               "): records play in tick order, not in the order written");
            if (!tickIsReached(tick, loopStart, loopEnd)) {
                warn(t, i, "tick " + std::to_string(tick) + " is never played: " +
                               playedTicks(loopStart, loopEnd));
                continue;
            }
            if (r.pan != 255 && r.pan > 12)
                warn(t, i, "pan " + std::to_string(r.pan) +
                               " is past 12 (right): the left channel gets a negative level");
            if (r.key == 255) continue;
            if (melodic && track.noteMode == 0 && r.length == 0)
                warn(t, i, "a note of length 0 in mode long is silent (the length counts ticks)");
            const int slot = track.instrument % DrumSlotCount;
            if (!melodic && (DrumSlotEffects[slot] == 0 || (instruments.known && instruments.instruments->drums[slot].empty()))) {
                if (emptySlotNotes++ == 0) emptySlotFirst = i;
            }
            if (melodic && instruments.known &&
                (aliasing < 0 || r.key > track.records[static_cast<size_t>(aliasing)].key))
                aliasing = i;
        }
        if (emptySlotNotes > 0)
            warn(t, emptySlotFirst,
                 "instrument " + std::to_string(track.instrument) + " is drum slot " +
                     std::to_string(track.instrument % DrumSlotCount) +
                     ", which is empty: " + (emptySlotNotes == 1 ? "this note is" : std::to_string(emptySlotNotes) + " notes are") +
                     " silent (the kit has slots 0, 2, 4, 5, 6 and 8)");
        if (aliasing >= 0 && aliasesOf(t, track.records[static_cast<size_t>(aliasing)].key) > AliasMargin)
            warnAliasing(t, aliasing);
    }

    // How far below the note the default resampler's aliases lie (dBc), measured on a held
    // note of the track's waveform at this key by FFT (playback/alias_measure.h).
    double aliasesOf(int t, int key) const {
        const SongTrackImage& track = image.tracks[static_cast<size_t>(t)];
        return measureAliases(*instruments.instruments, track.instrument % WaveformCount, key,
                              renderVoice).aliasDbc;
    }

    void warnAliasing(int t, int record) {
        const SongTrackImage& track = image.tracks[static_cast<size_t>(t)];
        const SongRecord& r = track.records[static_cast<size_t>(record)];
        int waveform = track.instrument % WaveformCount;
        double level = aliasesOf(t, r.key);
        int clean = -1;
        for (int key = r.key - 1; key >= 0 && clean < 0; --key)
            if (aliasesOf(t, key) <= AliasMargin) clean = key;
        std::string levelText = std::isinf(level) ? std::string("the whole note") : number(level, "%.0f") + " dBc";
        warn(t, record,
             "key " + keyName(r.key) + " of waveform " + std::to_string(waveform) +
                 " aliases: the resampler folds its harmonics past 24000 Hz back to " + levelText +
                 ", within 40 dB of the note (here up to key " +
                 (clean >= 0 ? keyName(clean) : std::string("none")) +
                 "; --quality high renders it clean)");
    }

    void unusedBlocks() {
        for (int t = 0; t < TrackCount; ++t) {
            const SongTrackImage& track = image.tracks[static_cast<size_t>(t)];
            // Without text there is no block to look for, so a setting that differs from 0 stands
            // in for one. A track with all settings at 0 and no records passes unmentioned.
            bool block = lines ? lines->trackLine[static_cast<size_t>(t)] > 0
                               : track.fineTune != 0 || track.instrument != 0 || track.noteMode != 0;
            if (block && track.records.empty())
                warn(t, -1, "track " + std::to_string(t) + " has no notes");
        }
    }

    // Walks the played ticks with the volume, pan and notes of every track and estimates the
    // level at each tick where something changes: for each sounding track the peak of what its
    // source has left to play (a waveform's whole cycle, the rest of a drum) times its gain and
    // pan factor, summed per channel. That bound is far above what most mixes reach (peaks
    // seldom meet): where it passes 1.0, the mix itself decides.
    void levels() {
        if (!instruments.known) return;
        std::array<std::map<int32_t, SongRecord>, TrackCount> events;
        int64_t last = 0;
        for (int t = 0; t < TrackCount; ++t)
            for (const SongRecord& r : image.tracks[static_cast<size_t>(t)].records) {
                events[static_cast<size_t>(t)].emplace(asTick(r.position), r);
                last = std::max<int64_t>(last, asTick(r.position));
            }
        const int32_t samplesPerTick = samplesPerTickFor(image.wait, 48000);
        std::array<Track, TrackCount> tracks;
        std::array<Voice, TrackCount> voices{};
        std::array<double, TrackCount> start{}, until{};
        for (int t = 0; t < TrackCount; ++t) tracks[static_cast<size_t>(t)] = trackOf(image.tracks[static_cast<size_t>(t)]);
        double frame = 0;
        for (TickRun run : playedRuns(asTick(image.loopStart), asTick(image.loopEnd), last)) {
            std::map<int64_t, bool> ticks;
            for (const auto& track : events)
                for (auto it = track.lower_bound(static_cast<int32_t>(std::max<int64_t>(run.first, INT32_MIN)));
                     it != track.end() && it->first < run.end; ++it)
                    ticks[it->first] = true;
            for (const auto& [tick, unused] : ticks) {
                double now = frame + static_cast<double>(tick - run.first) * samplesPerTick;
                for (int t = 0; t < TrackCount; ++t) {
                    auto found = events[static_cast<size_t>(t)].find(static_cast<int32_t>(tick));
                    if (found == events[static_cast<size_t>(t)].end()) continue;
                    Voice& voice = voices[static_cast<size_t>(t)];
                    NoteEvent e = eventOf(found->second);
                    applyEvent(voice, tracks[static_cast<size_t>(t)], t, e, *instruments.instruments,
                               samplesPerTick, 1.0 / Rate);
                    if (e.key != NoChange) {
                        start[static_cast<size_t>(t)] = now;
                        until[static_cast<size_t>(t)] = now + std::max(0, voice.remaining);
                    }
                }
                double left = 0, right = 0;
                for (int t = 0; t < TrackCount; ++t) {
                    if (until[static_cast<size_t>(t)] <= now) continue;
                    const Voice& voice = voices[static_cast<size_t>(t)];
                    PanFactors f = panFactors(voice);
                    double peak = peakLeft(t, (now - start[static_cast<size_t>(t)]) * voice.step);
                    left += peak * std::fabs(f.left);
                    right += peak * std::fabs(f.right);
                }
                if (std::max(left, right) > 1.0) return confirmLevels();
            }
            frame += static_cast<double>(run.end - run.first) * samplesPerTick;
        }
    }

    // Mixes the song as the player mixes it, through the first pass and one more pass of the
    // loop (at most MaxCheckedFrames), and gives each tick's frames to `take(tick, frames,
    // count, jumps)`, `jumps` the jumps back so far; false from it stops the walk.
    template <typename Take>
    void mixPlay(Take take) const {
        auto loaded = std::make_shared<Song>();
        songFromImage(image, *loaded);
        const Song& song = *loaded;
        const int32_t samplesPerTick = samplesPerTickFor(song.wait, 48000);
        if (samplesPerTick <= 0) return;
        Playback playback = makePlayback(loaded, instruments.instruments);
        std::vector<float> buffer;
        int32_t tick = 0;
        int jumps = 0;  // counted as --loops counts them: not one before the first tick
        bool jumped = false;
        int64_t frames = 0;
        while (frames < MaxCheckedFrames) {
            if (tick == song.loopEnd) {
                if (frames > 0 && ++jumps == 2) break;
                tick = song.loopStart;
                jumped = true;
            }
            bool loopComes = jumped ? song.loopStart < song.loopEnd : song.loopEnd >= 0;
            if (!loopComes && nothingLeft(song, playback.voices, tick)) break;
            buffer.assign(2 * static_cast<size_t>(samplesPerTick), 0.0f);
            playback.state.tick = tick;
            applyTickEvents(playback);
            mixFrames(playback, buffer.data(), samplesPerTick);
            if (!take(tick, buffer.data(), samplesPerTick, jumps)) break;
            tick = static_cast<int32_t>(static_cast<uint32_t>(tick) + 1u);
            frames += samplesPerTick;
        }
    }

    // Where the estimate passes 1.0 the mix says whether it really does.
    void confirmLevels() {
        int over = 0;
        int32_t firstTick = 0;
        float worst = 0;
        mixPlay([&](int32_t tick, const float* frames, int32_t count, int) {
            float peak = 0;
            for (int32_t i = 0; i < 2 * count; ++i) peak = std::max(peak, std::fabs(frames[i]));
            if (peak > 1.0f && over++ == 0) firstTick = tick;
            worst = std::max(worst, peak);
            return true;
        });
        if (over == 0) return;
        int track = -1, record = -1;  // the last record at or before that tick
        for (int t = 0; t < TrackCount; ++t) {
            const auto& records = image.tracks[static_cast<size_t>(t)].records;
            for (size_t i = 0; i < records.size(); ++i) {
                int32_t at = asTick(records[i].position);
                if (at <= firstTick && (record < 0 || at >= asTick(image.tracks[static_cast<size_t>(track)].records[static_cast<size_t>(record)].position)))
                    track = t, record = static_cast<int>(i);
            }
        }
        warn(track, record,
             "the tracks sounding together pass full scale from tick " + std::to_string(firstTick) +
                 ": the mix reaches " + number(worst) + " in " + std::to_string(over) +
                 (over == 1 ? " tick" : " ticks") + " and the program does not clip: lower the volumes");
    }

    // A stretch of more than 2 s in which every frame of the mix is 0, in the first pass or
    // the loop (across the jump back too): usually a loop end far past the last note. Said
    // once, for the first such stretch, on the loop line.
    void silence() {
        if (!instruments.known) return;
        constexpr int64_t Longest = 2 * 48000;  // frames
        int64_t run = 0;   // silent frames so far, up to the frame before this tick
        int32_t from = 0;  // the tick the run starts in
        int fromJumps = 0;
        int32_t previous = 0;  // the tick before, where the run may end
        int lastJumps = 0;
        bool found = false;
        int32_t foundFrom = 0, foundTo = 0;
        bool acrossJump = false;
        int64_t foundFrames = 0;
        auto endRun = [&](int32_t lastTick, int jumps) {
            if (run > Longest && !found) {
                found = true;
                foundFrom = from, foundTo = lastTick, foundFrames = run;
                acrossJump = jumps != fromJumps;
            }
        };
        mixPlay([&](int32_t tick, const float* frames, int32_t count, int jumps) {
            for (int32_t i = 0; i < count; ++i) {
                if (frames[2 * i] == 0 && frames[2 * i + 1] == 0) {
                    if (run++ == 0) from = tick, fromJumps = jumps;
                } else {
                    // A note's first frame can be 0 (a sine's): sound that starts in the
                    // tick's first frames ends the silence in the tick before.
                    bool before = i <= 1;
                    endRun(before ? previous : tick, before ? lastJumps : jumps);
                    run = 0;
                }
            }
            previous = tick;
            lastJumps = jumps;
            return !found;
        });
        endRun(previous, lastJumps);
        if (!found) return;
        const int32_t loopStart = asTick(image.loopStart), loopEnd = asTick(image.loopEnd);
        const std::string seconds = number(foundFrames / Rate, "%.1f") + " s";
        std::string said;
        if (acrossJump && foundFrom == loopStart && foundTo == loopEnd - 1)
            // From the top of one pass of the loop to the end of the next: both the same ticks.
            said = "the whole loop, " + tickRange(loopStart, loopEnd - 1) +
                   ", holds nothing but silence: " + seconds + " in two passes";
        else if (acrossJump)
            said = tickRange(foundFrom, loopEnd - 1) + " and, after the jump back, " +
                   (loopStart == foundTo ? "tick " + std::to_string(foundTo)
                                         : std::to_string(loopStart) + " to " + std::to_string(foundTo)) +
                   " hold nothing but silence for " + seconds;
        else
            said = tickRange(foundFrom, foundTo) +
                   (foundFrom == foundTo ? " holds" : " hold") + " nothing but silence for " + seconds;
        SongWarning w;
        w.message = said + " (the loop is " + std::to_string(loopStart) + " to " +
                    std::to_string(loopEnd) + ")";
        if (lines) w.line = lines->loopLine;
        warnings.push_back(std::move(w));
    }

    static bool nothingLeft(const Song& song, const Voice voices[TrackCount], int32_t tick) {
        for (int t = 0; t < TrackCount; ++t)
            if (voices[t].remaining > 0 ||
                song.tracks[t].events.lower_bound(tick) != song.tracks[t].events.end())
                return false;
        return true;
    }

    // The largest |sample| of the track's source from this read position on.
    double peakLeft(int t, double position) const {
        int instrument = image.tracks[static_cast<size_t>(t)].instrument;
        // A waveform repeats, so its whole cycle is always still to come and the position doesn't
        // matter.
        if (isMelodicTrack(t)) return instruments.waveformPeak[static_cast<size_t>(instrument % WaveformCount)];
        const std::vector<int>& rest = instruments.drumPeakFrom[static_cast<size_t>(instrument % DrumSlotCount)];
        // Position 100.7 looks up entry 98, and positions up to 2 use entry 0. Past the end of the
        // sample the peak is 0.
        size_t at = position > 2 ? static_cast<size_t>(position) - 2 : 0;  // the taps reach back
        return at < rest.size() ? rest[at] : 0;
    }
};

}  // namespace

InstrumentFacts instrumentFacts(std::shared_ptr<const Instruments> instruments) {
    InstrumentFacts facts;
    facts.known = true;
    facts.instruments = std::move(instruments);
    const int16_t* WaveformBank = facts.instruments->waveforms;
    const DrumSlots& DrumBank = facts.instruments->drums;
    for (int w = 0; w < WaveformCount; ++w) {
        const int16_t* cycle = WaveformBank + w * WaveformLength;
        int peak = 0;
        for (int n = 0; n < WaveformLength; ++n) peak = std::max(peak, std::abs(static_cast<int>(cycle[n])));
        facts.waveformPeak[static_cast<size_t>(w)] = peak;
        facts.waveformTopPartial[static_cast<size_t>(w)] = topPartial(cycle);
    }
    for (int s = 0; s < DrumSlotCount; ++s) {
        int peak = 0;
        for (int16_t v : DrumBank[s]) peak = std::max(peak, std::abs(static_cast<int>(v)));
        facts.drumPeak[static_cast<size_t>(s)] = peak;
        facts.drumLength[static_cast<size_t>(s)] = static_cast<int32_t>(DrumBank[s].size());
        std::vector<int>& rest = facts.drumPeakFrom[static_cast<size_t>(s)];
        rest.assign(DrumBank[s].size(), 0);
        for (size_t i = DrumBank[s].size(); i-- > 0;)
            rest[i] = std::max(i + 1 < rest.size() ? rest[i + 1] : 0, std::abs(static_cast<int>(DrumBank[s][i])));
    }
    return facts;
}

// With loop start 20 and loop end 16, ticks 0 to 15 and 20 onwards are reached, but 16 to 19 are
// not. With loop start -4 and loop end 16, ticks -4 to -1 are reached too, after the first jump.
bool tickIsReached(int32_t tick, int32_t loopStart, int32_t loopEnd) {
    if (loopEnd < 0) return tick >= 0;
    if (tick >= 0 && tick < loopEnd) return true;
    return loopStart < loopEnd ? tick >= loopStart && tick < loopEnd : tick >= loopStart;
}

double noteFrames(const SongImage& image, int t, const SongRecord& record,
                  const Instruments& instruments) {
    Voice voice = noteOn(image, t, record, instruments, samplesPerTickFor(image.wait, 48000));
    return std::max(0, voice.remaining);
}

std::vector<SongWarning> songWarnings(const SongImage& image, const SongTextLines* lines,
                                      const InstrumentFacts& instruments) {
    Checker checker{image, lines, instruments, {}};
    checker.tempo();
    for (int t = 0; t < TrackCount; ++t) checker.records(t);
    checker.unusedBlocks();
    checker.levels();
    checker.silence();
    std::stable_sort(checker.warnings.begin(), checker.warnings.end(),
                     [&](const SongWarning& a, const SongWarning& b) {
                         if (lines) return a.line < b.line;
                         return a.track < b.track || (a.track == b.track && a.record < b.record);
                     });
    return checker.warnings;
}
