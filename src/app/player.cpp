// The interactive player's loop, on the main thread. The song is rendered in chunks of 10 ms
// (never past a tick's end) and queued only a few chunks ahead of the device, whose own buffer
// is short (40 ms on ALSA), so a change of sound (seek, mute, solo, gain, the next song, a
// live reload) is simply rendered into the next chunk and heard once the little that is
// queued has played: nothing is dropped, the device's stream stays open and never runs dry
// for the change. Between chunks the loop reads keys and redraws. Every chunk's view data
// (song, tick, notes, peaks) is kept by the device frame it starts at, and the view shows the
// chunk being heard.
#include "app/device_choice.h"
#include "app/player.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <memory>
#include <new>
#include <thread>

#include "app/file_watch.h"
#include "output/output_ring.h"
#include "playback/render.h"
#include "playback/shaping.h"
#include "song/song_source.h"
#include "view/draw.h"
#include "view/keys.h"
#include "view/player_view.h"
#include "view/terminal.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr uint32_t SampleRate = 48000;
constexpr int32_t ChunkFrames = 480;  // 10 ms
// Chunks queued to the ring and not yet taken by the device. waveOut holds no sound of its
// own past the buffers queued to it (ALSA's device buffer holds 40 ms more), so it is given
// more (140 ms: less ran dry under Wine on a busy machine); a change is heard within 150 ms.
#ifdef _WIN32
constexpr uint32_t ChunksAhead = 14;
#else
constexpr uint32_t ChunksAhead = 2;
#endif
constexpr int HistorySize = 256;      // chunks of view data kept: far more than can be queued
constexpr int MaxTicksPerStep = 64;   // ticks of no frames rendered before keys are read again
constexpr int MinGainDb = -40, MaxGainDb = 12;
constexpr auto RedrawInterval = std::chrono::milliseconds(33);  // at most 30 a second
constexpr int EscapeWaitMs = 30;  // a lone ESC byte is the Escape key after this long
constexpr int WaitMs = 5;         // the longest wait for a key while the ring is to be fed
constexpr size_t MaxNotices = 3;
constexpr auto SuspendSettleTime = std::chrono::milliseconds(50);

// What the view shows of a chunk, kept until it is heard.
struct ChunkView {
    int64_t deviceStart = 0;  // the device frame of its first frame
    int64_t frames = 0;
    int64_t songFrame = 0;    // its first frame, in frames played since the song's beginning
    int64_t turn = 0;         // the song turn it belongs to
    int32_t tick = 0;
    int64_t loops = 0;
    TrackRow tracks[TrackCount];
    float masterPeak = 0;
};

struct Player {
    Player(PlayLoop& l, const PlayerSetup& s) : loop(l), ring(*l.ring), setup(s) {}
    PlayLoop& loop;
    OutputRing& ring;
    const PlayerSetup& setup;

    // The song playing: its playback, with the limits of its turn.
    Playback playback;
    size_t index = 0;      // in the list
    int64_t turn = 0;      // counts the songs started, for the view's history
    std::string info;
    FileWatch watch;
    bool watching = false;

    bool ended = false;          // no song is left: only what is queued is left to play
    bool paused = false;
    bool pausedInPlace = false;  // the device holds its queued sound, paused
    int64_t resumeFrame = -1;    // paused with the queue dropped: render from here on resume

    bool muted[TrackCount] = {};
    int solo = -1;
    int selected = 0;
    double gainDb = 0;
    bool clipped = false;
    ViewScreen screen = ViewScreen::Tracks;
    std::vector<std::string> notices;  // the newest first
    std::string reloadNotice;          // what the last live reload came to (the newer replaces it)
    bool failedSong = false;           // a song could not be loaded: the run ends with 1

    int64_t starved = 0;   // times the loop found nothing left to hear while playing
    bool dry = false;      // the last look found nothing left
    bool fed = false;      // something was queued since the start or a pause

    ChunkView history[HistorySize];
    int64_t chunksMade = 0;
};

bool audible(const Player& p, int t) { return p.solo >= 0 ? t == p.solo : !p.muted[t]; }

void notify(Player& p, const std::string& line) {
    if (line.empty()) return;
    p.notices.insert(p.notices.begin(), line);
    if (p.notices.size() > MaxNotices) p.notices.resize(MaxNotices);
}

// The key of the note a voice plays, told from its step (the view's note column).
int soundingKey(const Voice& voice, const Track& track, bool melodic) {
    double rate = voice.step * SampleRate;
    if (!(rate > 0)) return 0;
    if (!melodic) return static_cast<int>(std::lround(rate / 678.4615384615385));
    return static_cast<int>(std::lround(12 * std::log2(rate) - 155.376 - track.fineTune * 0.001));
}

TrackRow rowOf(const Playback& playback, int t) {
    const Voice& voice = playback.voices[t];
    const Track& track = playback.song->tracks[t];
    TrackRow row;
    row.melodic = isMelodicTrack(t);
    row.instrument = track.instrument;
    row.sounding = voice.remaining > 0 && voice.source;
    row.key = soundingKey(voice, track, row.melodic);
    row.volume = static_cast<int>(std::lround(voice.gain / 4e-6));
    row.pan = voice.pan;
    row.peak = voice.peak;
    return row;
}

// The next chunk of the song through the play loop: the rest of the current tick, at most
// ChunkFrames of it, the tracks heard as the mutes and the solo say, its view data kept. False
// when the song's play is over.
bool renderChunk(Player& p) {
    uint32_t silent = 0;
    for (int t = 0; t < TrackCount; ++t)
        if (!audible(p, t)) silent |= 1u << t;
    apply(p.playback, command::Mute{silent});
    apply(p.playback, command::Gain{gainFactor(p.gainDb)});
    for (int ticks = 0; ticks < MaxTicksPerStep;) {
        Step step = playStep(p.loop, p.playback);
        switch (step.kind) {
            case Step::Ended: return false;
            case Step::TickStarted: ++ticks; continue;
            case Step::Interrupted:
            case Step::DeviceFailed: return true;  // the caller looks at the device
            case Step::Queued: break;
        }
        if (step.frames == 0) continue;  // a tick of no frames: on to the next
        ChunkView& view = p.history[p.chunksMade % HistorySize];
        view.deviceStart = step.deviceStart;
        view.frames = step.frames;
        view.songFrame = step.songFrame;
        view.turn = p.turn;
        view.tick = step.tick;
        view.loops = step.loops;
        view.masterPeak = step.peak;
        for (int t = 0; t < TrackCount; ++t) view.tracks[t] = rowOf(p.playback, t);
        ++p.chunksMade;
        p.fed = true;
        return true;
    }
    return true;
}

// The chunk being heard, or null before the first one.
const ChunkView* chunkHeard(const Player& p) {
    int64_t heard = outputFrameHeard(p.ring);
    const ChunkView* found = nullptr;
    for (int64_t c = std::max<int64_t>(0, p.chunksMade - HistorySize); c < p.chunksMade; ++c) {
        const ChunkView& view = p.history[c % HistorySize];
        if (view.deviceStart > heard && found) break;
        found = &view;
    }
    return found;
}

// The frame of the song playing that is being heard: where a seek counts from. Before the
// song's first chunk is heard (just after a change of song), where it begins.
int64_t songFrameHeard(const Player& p) {
    if (p.resumeFrame >= 0) return p.resumeFrame;
    const ChunkView* chunk = chunkHeard(p);
    const int64_t rendered = p.playback.state.elapsedSamples;
    if (!chunk || chunk->turn != p.turn) return rendered;
    int64_t into = std::clamp<int64_t>(outputFrameHeard(p.ring) - chunk->deviceStart, 0, chunk->frames);
    return std::min(chunk->songFrame + into, rendered);
}

// Puts the song at `songFrame`; rendering goes on from there after what is queued (at once,
// or when a pause ends). Nothing queued is dropped.
void moveTo(Player& p, int64_t songFrame) {
    p.clipped = false;
    if (p.paused && !p.pausedInPlace) p.resumeFrame = songFrame;
    apply(p.playback, command::SeekToFrame{songFrame});
}

void startWatch(Player& p) {
    if (p.watching) stopFileWatch(p.watch);
    p.watching = false;
    if (!p.setup.watch) return;
    startFileWatch(p.watch, p.setup.paths[p.index]);
    p.watching = true;
}

// Loads song `index` and starts it: true when it loaded. A song that does not load is told
// in the view.
bool startSong(Player& p, size_t index, bool first) {
    SongTurn turn;
    std::string problem;
    if (!p.setup.load(p.setup.loadContext, index, first, turn, problem)) {
        notify(p, problem);
        p.failedSong = true;
        return false;
    }
    p.playback = std::move(turn.playback);
    p.index = index;
    ++p.turn;
    p.info = turn.info;
    p.clipped = false;
    notify(p, turn.warning);
    startWatch(p);
    return true;
}

// The song `step` songs on from the one playing (back when negative), skipping those that do
// not load. False when no song is left (the end of the list without --repeat, or none loads).
bool changeSong(Player& p, int step, bool first = false) {
    const long count = static_cast<long>(p.setup.paths.size());
    long at = first ? 0 : static_cast<long>(p.index) + step;
    int direction = step < 0 ? -1 : 1;
    for (long tried = 0; tried < count; ++tried, at += direction) {
        if (at < 0 || at >= count) {
            if (!p.setup.repeat) {
                if (at < 0) at = 0;  // back from the first song: the first from its start
                else return false;
            } else {
                at = (at % count + count) % count;
            }
        }
        if (startSong(p, static_cast<size_t>(at), first && tried == 0)) return true;
    }
    return false;
}

void togglePause(Player& p) {
    if (!p.paused) {
        p.paused = true;
        p.pausedInPlace = pauseOutput(p.ring, true);
        if (!p.pausedInPlace) {
            // A device that cannot pause: what it holds is dropped, and played again from
            // the frame heard when the pause ends.
            int64_t heard = songFrameHeard(p);
            dropOutput(p.ring);
            moveTo(p, heard);
            p.resumeFrame = heard;
        }
        return;
    }
    p.paused = false;
    pauseOutput(p.ring, false);
    p.pausedInPlace = false;
    p.resumeFrame = -1;
    p.fed = false;
}

// The frames from the song's beginning to the start of each pass through the loop, in order:
// 0, the loop start (the intro's end), the loop end (the first jump back), then one loop
// length after another.
int64_t passStart(const Song& song, const PlayState& s, int64_t pass) {
    int64_t tick = s.samplesPerTick;
    if (pass <= 0) return 0;
    if (song.loopStart > 0 && pass == 1) return int64_t{song.loopStart} * tick;
    if (song.loopStart > 0) --pass;
    return (int64_t{song.loopEnd} + (pass - 1) * (int64_t{song.loopEnd} - song.loopStart)) * tick;
}

// PgUp and PgDn: the start of the next pass, or of the one before the pass being heard.
void seekPass(Player& p, int step) {
    const Song& song = *p.playback.song;
    const PlayState& state = p.playback.state;
    if (!(song.loopStart >= 0 && song.loopStart < song.loopEnd) || state.samplesPerTick <= 0)
        return;  // no loop to pass through
    int64_t heard = songFrameHeard(p);
    int64_t pass = 0;
    while (passStart(song, state, pass + 1) <= heard) ++pass;
    int64_t target = passStart(song, state, std::max<int64_t>(0, pass + (step < 0 ? -1 : 1)));
    moveTo(p, target);
}

// `l`: the loop limit on (the play ends after the pass being rendered, with the fade) or off.
void toggleLoopLimit(Player& p) {
    Playback& playback = p.playback;
    const PlayLimits& limits = playback.settings.limits;
    if (limits.loopLimit > 0 || limits.tickLimit >= 0 || playback.state.fadeFrame >= 0) {
        apply(playback, command::TickLimit{-1});
        apply(playback, command::LoopLimit{0});  // no limit left: a fade in progress stops
        return;
    }
    apply(playback, command::LoopLimit{playback.state.loopsPlayed + 1});
    if (playback.settings.fadeFrames <= 0)
        apply(playback, command::Fade{p.setup.defaultFadeFrames});
}

enum class Outcome { Go, Quit, Suspend };

// Carries out a command; Quit when it ends the play (status in `status`).
Outcome carryOut(Player& p, const Command& c, int& status) {
    switch (c.kind) {
        case CommandKind::None: break;
        case CommandKind::Pause: togglePause(p); break;
        case CommandKind::Seek:
            moveTo(p, std::max<int64_t>(0, songFrameHeard(p) + int64_t{c.amount} * SampleRate));
            break;
        case CommandKind::SeekPass: seekPass(p, c.amount); break;
        case CommandKind::SeekStart: moveTo(p, 0); break;
        case CommandKind::Select:
            p.selected = (p.selected + c.amount + TrackCount) % TrackCount;
            break;
        case CommandKind::Mute:
            p.muted[p.selected] = !p.muted[p.selected];
            p.solo = -1;
            break;
        case CommandKind::Toggle:
            p.muted[c.amount] = !p.muted[c.amount];
            p.solo = -1;
            break;
        case CommandKind::Solo: p.solo = p.solo == p.selected ? -1 : p.selected; break;
        case CommandKind::AllOn:
            std::fill(std::begin(p.muted), std::end(p.muted), false);
            p.solo = -1;
            break;
        case CommandKind::Gain:
            p.gainDb = std::clamp(p.gainDb + c.amount, double{MinGainDb}, double{MaxGainDb});
            break;
        case CommandKind::LoopLimit: toggleLoopLimit(p); break;
        case CommandKind::Song:
            if (!changeSong(p, c.amount)) p.ended = true;
            break;
        case CommandKind::Help: p.screen = ViewScreen::Help; break;
        case CommandKind::Info: p.screen = ViewScreen::Info; break;
        case CommandKind::Suspend: return Outcome::Suspend;
        case CommandKind::Quit: status = 0; return Outcome::Quit;
        case CommandKind::Interrupt: status = 130; return Outcome::Quit;
    }
    return Outcome::Go;
}

int64_t loopFrames(const Playback& playback) {
    const Song& song = *playback.song;
    if (song.loopStart >= song.loopEnd) return 0;
    return static_cast<int64_t>(song.loopEnd - song.loopStart) * playback.state.samplesPerTick;
}

std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    for (size_t at = 0; at < text.size();) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        lines.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    return lines;
}

int64_t underrunCount(const Player& p) { return std::max(outputUnderruns(p.ring), p.starved); }

PlayerView viewOf(const Player& p) {
    PlayerView v;
    v.screen = p.screen;
    v.songName = p.setup.names[p.index];
    v.songNumber = static_cast<int>(p.index) + 1;
    v.songCount = static_cast<int>(p.setup.names.size());
    if (p.index + 1 < p.setup.names.size())
        v.nextSongName = p.setup.names[p.index + 1];
    else if (p.setup.repeat && p.setup.names.size() > 1)
        v.nextSongName = p.setup.names[0];
    v.deviceName = p.setup.deviceName;
    const Song& song = *p.playback.song;
    const PlayState& state = p.playback.state;
    const PlayLimits& limits = p.playback.settings.limits;
    v.loopStart = song.loopStart;
    v.loopEnd = song.loopEnd;
    double tickSeconds = state.samplesPerTick * state.sampleDuration;
    v.passSeconds = song.loopEnd > 0 ? song.loopEnd * tickSeconds : 0;
    v.loopSeconds = loopFrames(p.playback) * state.sampleDuration;
    v.paused = p.paused;
    v.endless = limits.loopLimit <= 0 && limits.tickLimit < 0 && state.fadeFrame < 0;
    v.loopLimit = limits.loopLimit;
    v.underruns = underrunCount(p);
    v.gainDb = p.gainDb;
    v.selected = p.selected;
    v.clipped = p.clipped;
    v.notices = p.notices;
    if (!p.reloadNotice.empty()) v.notices.insert(v.notices.begin(), p.reloadNotice);
    if (p.screen == ViewScreen::Info) v.info = linesOf(p.info);
    v.seconds = songFrameHeard(p) * state.sampleDuration;
    const ChunkView* chunk = p.resumeFrame >= 0 ? nullptr : chunkHeard(p);
    if (chunk && chunk->turn == p.turn) {
        v.tick = chunk->tick;
        v.loops = chunk->loops;
        v.masterPeak = p.paused ? 0 : chunk->masterPeak;
        for (int t = 0; t < TrackCount; ++t) {
            v.tracks[t] = chunk->tracks[t];
            if (p.paused) v.tracks[t].peak = 0;
        }
    } else {
        v.tick = state.tick;
        v.loops = state.loopsPlayed;
        for (int t = 0; t < TrackCount; ++t) v.tracks[t] = rowOf(p.playback, t);
        for (TrackRow& row : v.tracks) row.peak = 0;
    }
    for (int t = 0; t < TrackCount; ++t) {
        v.tracks[t].muted = !audible(p, t);
        v.tracks[t].solo = p.solo == t;
    }
    return v;
}

// A terminal that cannot move its cursor: one status line rewritten in place after a
// carriage return, each new notice on a line of its own, the help and the information as
// plain lines. No escape sequence.
struct LinePainter {
    size_t shownLength = 0;
    std::vector<std::string> noticesShown;
    ViewScreen screen = ViewScreen::Tracks;
};

std::string paintLine(LinePainter& painter, const PlayerView& view, int width) {
    std::string out;
    auto clearLine = [&] {
        out += "\r" + std::string(painter.shownLength, ' ') + "\r";
        painter.shownLength = 0;
    };
    for (auto it = view.notices.rbegin(); it != view.notices.rend(); ++it) {
        if (std::find(painter.noticesShown.begin(), painter.noticesShown.end(), *it) !=
            painter.noticesShown.end())
            continue;
        clearLine();
        out += *it + "\n";
    }
    painter.noticesShown = view.notices;
    if (view.screen != painter.screen) {
        painter.screen = view.screen;
        if (view.screen != ViewScreen::Tracks) {
            clearLine();
            std::string text = view.screen == ViewScreen::Help ? keyHelp() : "";
            for (const std::string& line : view.info) text += line + "\n";
            out += text + "(any key closes this)\n";
        }
    }
    std::string line = statusText(view);
    if (static_cast<int>(line.size()) > width - 1) line.resize(std::max(width - 1, 0));
    out += "\r" + line;
    if (line.size() < painter.shownLength) out += std::string(painter.shownLength - line.size(), ' ');
    painter.shownLength = std::max(painter.shownLength, line.size());
    return out;
}

// Ctrl-Z or SIGTSTP: the sound paused and the terminal given back while the program is
// stopped; on again as it was once it goes on.
void suspend(Player& p) {
    bool wasPaused = p.paused;
    if (!wasPaused) togglePause(p);
    // A sound server takes the pause from the device's own thread a moment later: it must
    // reach the server before every thread stops.
    std::this_thread::sleep_for(SuspendSettleTime);
    suspendProcess();
    if (!wasPaused) togglePause(p);
}

// The run's end: the underruns told when asked for.
void tellUnderruns(const Player& p) {
    if (p.setup.verbose)
        std::fprintf(stderr, "tickplay: underruns: %lld\n", static_cast<long long>(underrunCount(p)));
}

}  // namespace

int playInteractive(PlayLoop& loop, const PlayerSetup& setup) {
    OutputRing& ring = *loop.ring;
    if (!openOutput(ring, setup.device, setup.deviceChoice)) {
        suggestWithoutDevice(setup.device);
        return 1;
    }
    const bool screen = terminalHasCursor();
    if (!enterTerminal(screen)) {
        finishOutput(ring);  // the plain run opens the output anew
        return NoTerminal;
    }
    loop.statusLine = false;  // the view instead
    loop.peaks = true;
    loop.reload = nullptr;    // the player watches the file itself
    loop.maxPieceFrames = ChunkFrames;
    auto owned = std::make_unique<Player>(loop, setup);
    Player& p = *owned;
    p.gainDb = setup.gainDecibels;
    if (!changeSong(p, 1, true)) p.ended = true;

    ScreenPainter painter;
    LinePainter linePainter;
    KeyDecoder decoder;
    Clock::time_point lastDraw;
    int status = 0;
    // (The device's own count is read while it is open.)
    auto endWith = [&](int code) {
        tellUnderruns(p);
        if (p.watching) stopFileWatch(p.watch);
        return code;
    };
    for (;;) {
        if (int signal = stopSignal()) {
            leaveTerminal();
            dieBySignal(signal);
        }
        if (const char* failure = outputFailure(p.ring)) {
            leaveTerminal();
            std::fprintf(stderr, "tickplay: %s\n", failure);
            finishOutput(p.ring);
            return endWith(1);
        }
        if (takeSuspend()) {
            suspend(p);
            lastDraw = Clock::time_point();
        }
        // --watch: a change of the song's file is rendered into the next chunk.
        if (p.watching && !p.ended && fileChanged(p.watch)) {
            auto fresh = std::make_shared<Song>();
            std::string problem;
            if (readSongFile(p.watch.path.c_str(), *fresh, problem)) {
                // Put in place at the ticks played so far, as the plain play does it.
                apply(p.playback, command::ReplaceSong{std::move(fresh)});
                if (p.resumeFrame >= 0) p.resumeFrame = p.playback.state.elapsedSamples;
                p.reloadNotice = "tickplay: " + p.watch.path + " reloaded at tick " +
                                 std::to_string(p.playback.state.tick);
            } else {
                p.reloadNotice = problem;
            }
        }
        // Keep a few chunks queued ahead of the device (at most the ring's length of chunks
        // at a time, so that ticks of no frames cannot keep the keys waiting).
        for (uint32_t n = 0; n < RingSlotCount && !p.paused && !p.ended && outputHasRoom(p.ring) &&
                             outputBuffersQueued(p.ring) < ChunksAhead;
             ++n)
            if (!renderChunk(p) && !changeSong(p, 1)) p.ended = true;
        if (p.ended && outputIdle(p.ring)) break;
        // Nothing left to hear while playing: the device has run dry (counted once a time).
        bool dry = !p.paused && !p.ended && p.fed && outputFramesQueued(p.ring) <= outputFrameHeard(p.ring);
        if (dry && !p.dry) ++p.starved;
        p.dry = dry;

        if (p.paused || Clock::now() - lastDraw >= RedrawInterval) {
            int width, height;
            terminalSize(width, height);
            if (takeResize()) {
                painter = ScreenPainter{};
                if (screen) writeTerminal("\x1b[2J");
            }
            PlayerView view = viewOf(p);
            p.clipped = p.clipped || view.masterPeak > 1.0f;
            view.clipped = p.clipped;
            writeTerminal(screen ? repaint(painter, viewLines(view, width, height), width, height)
                                 : paintLine(linePainter, view, width));
            lastDraw = Clock::now();
        }
        int timeout = p.paused || p.ended ? static_cast<int>(RedrawInterval.count()) : WaitMs;
        if (p.paused && !p.watching) timeout = -1;
        if (!decoder.pending.empty()) timeout = EscapeWaitMs;
        std::string bytes = readTerminal(timeout);
        std::vector<Key> keys = bytes.empty() && !decoder.pending.empty()
                                    ? finishPending(decoder)
                                    : decodeKeys(decoder, bytes);
        // Any key (one the player has no use for too) closes the help or the information.
        if (p.screen != ViewScreen::Tracks && !bytes.empty()) {
            p.screen = ViewScreen::Tracks;
            keys.clear();
            decoder.pending.clear();
            lastDraw = Clock::time_point();
        }
        for (Key key : keys) {
            lastDraw = Clock::time_point();  // show the change at once
            Outcome outcome = carryOut(p, commandFor(key), status);
            if (outcome == Outcome::Suspend) suspend(p);
            if (outcome == Outcome::Quit) {
                dropOutput(p.ring);  // quit at once: nothing more is heard
                leaveTerminal();
                return endWith(status == 0 && p.failedSong ? 1 : status);
            }
        }
    }
    // The end of a finite play: the device plays out its last sound while the keys are still
    // raw (and are then dropped), so none typed meanwhile reaches the shell.
    waitForOutput(p.ring);
    p.starved = underrunCount(p);
    int32_t finished = finishOutput(p.ring);
    if (!screen) writeTerminal("\n");
    leaveTerminal();
    int end = reportPlayEnd(p.ring, finished);
    return endWith(end != 0 ? end : p.failedSong ? 1 : 0);
}
