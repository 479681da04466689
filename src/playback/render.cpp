// The playback's two ways on: rendering steps and commands.
#include "playback/render.h"

#include <algorithm>
#include <bit>
#include <limits>
#include <new>
#include <system_error>

#include "playback/parallel_mix.h"
#include "playback/render_length.h"
#include "playback/seek.h"
#include "playback/shaping.h"

namespace {

// The start of the tick at hand: the limits and the loop jump, or past the limit the fade's
// ticks (each with its jump when due, and the one the limit stopped before). False when the
// play is over.
bool enterPlaybackTick(Playback& playback) {
    const Song& song = *playback.song;
    PlayState& state = playback.state;
    const PlaySettings& settings = playback.settings;
    bool jump = true;
    if (state.fadeFrame < 0) {
        // Asked before enterTick, which may change the state. When the limit stops the play with a
        // loop jump still due, the fade's first tick has to take that jump itself; otherwise the
        // jump is skipped for this tick. Later fade ticks come in with fadeFrame at 0 or more,
        // pass over the limits and keep `jump` true.
        bool beforeJump = settings.fadeFrames > 0 && limitBeforeJump(state, settings.limits);
        if (enterTick(song, playback.voices, state, settings.limits)) return true;
        if (settings.fadeFrames <= 0) return false;
        // The limit is where the fade begins: play on, the song looping as it would.
        state.fadeFrame = 0;
        jump = beforeJump;
    }
    // The fade can run out exactly at a tick's end: with fadeFrames 1600 and ticks of 800 frames,
    // the third entry finds fadeFrame at 1600 and stops.
    if (state.fadeFrame >= settings.fadeFrames) return false;
    if (jump) takeLoopJump(song, state);
    return true;
}

// A seek that keeps where the tick limit counts from and leaves nothing of the fade behind.
void seekKeepingRun(Playback& playback, int64_t frame, bool inTicks) {
    // Kept aside because both seeks below replace the whole state and set runStart anew.
    const int64_t runStart = playback.state.runStart;
    const bool declick = playback.settings.declickFrames > 0;
    // Taken from the song rather than from the state: replaceSong comes here with the new song in
    // place while the state still belongs to the old one.
    const int32_t samplesPerTick = samplesPerTickFor(playback.song->wait, playback.sampleRate);
    // With ticks of 800 frames, frame 2000 is tick 2 and offset 400. With ticks of no frames, a
    // frame seek goes to tick 0, and the division is avoided.
    int64_t ticks = inTicks ? frame : samplesPerTick > 0 ? frame / samplesPerTick : 0;
    int32_t offset =
        inTicks || samplesPerTick <= 0 ? 0 : static_cast<int32_t>(frame % samplesPerTick);
    int64_t rest = 0;  // frames to render past the tick boundary sought
    // Past the limit: the end, or inside the fade or beyond it, where the fade comes from
    // rendering.
    const PlaySettings& settings = playback.settings;
    const PlayLimits& limits = settings.limits;
    const bool limited = limits.tickLimit >= 0 || limits.loopLimit > 0;
    if (!inTicks && (settings.fadeFrames > 0 || limited) && samplesPerTick > 0) {
        // The limit is relative to runStart, while playbackTicks counts from the song's beginning:
        // a limit of 5 given after 12 ticks becomes 17.
        int64_t tickLimit = limits.tickLimit >= 0 ? runStart + limits.tickLimit : -1;
        int64_t end = playbackTicks(*playback.song, *playback.instruments, samplesPerTick,
                                    1.0 / playback.sampleRate, tickLimit, limits.loopLimit);
        // A negative end means the play is endless. The comparison with the maximum keeps end *
        // samplesPerTick from overflowing.
        if (end >= 0 && end < std::numeric_limits<int64_t>::max() / samplesPerTick &&
            frame >= end * samplesPerTick) {
            // With an end of 10 ticks of 800 frames, frame 8500 seeks to tick 10 and leaves 500
            // frames of fade to render. Without a fade nothing is left over, and the position is
            // the end itself.
            ticks = end;
            offset = 0;
            rest = settings.fadeFrames > 0 ? frame - end * samplesPerTick : 0;
        }
    }
    if (declick) {
        seekToTickDeclicked(playback, ticks);
        // Past the limit the offset is 0, so this leaves the fade's rest as it was set above.
        if (offset > 0) rest = offset;
    } else {
        seekToTick(playback, ticks);
    }
    // Put back before any tick is entered below, since entering one checks the tick limit against
    // it.
    playback.state.runStart = runStart;
    if (!declick && offset > 0) {
        // Into the tick as rendering enters it (a position past the end is the end), then
        // its events and its first frames moved on without rendering.
        if (!enterPlaybackTick(playback)) {
            playback.ended = true;
            return;
        }
        // Marks the start as given, so the next renderPiece renders from the offset. It applies
        // events at frame 0 of a tick and not later, which is why they are applied here.
        playback.tickEntered = true;
        applyTickEvents(playback);
        advanceFrames(playback.voices, offset);
        playback.state.frameInTick = offset;
        playback.state.elapsedSamples += offset;
    }
    // The rest is rendered and dropped: the fade, or the part of a tick de-click needs mixed.
    TickBuffer& scratch = playback.scratch;
    // A step that enters a tick gives 0 frames and leaves `rest` as it is; the step after it
    // renders. The rest is above 0 only where ticks have frames, so the loop moves on, and a seek
    // beyond the fade leaves it through `ended`.
    while (rest > 0) {
        // Pieces of at most 65536 frames bound the scratch buffer, however long the fade is.
        int32_t want = static_cast<int32_t>(std::min<int64_t>(rest, 1 << 16));
        const size_t floats = 2 * static_cast<size_t>(want);
        if (scratch.size() < floats) scratch.resize(floats);
        Piece piece = renderPiece(playback, scratch.data(), want);
        if (piece.ended) break;
        rest -= piece.frames;
    }
}

void replaceSong(Playback& playback, std::shared_ptr<const Song> song) {
    // The state, voices and de-click are copied first because the seek overwrites them, and the
    // crossfade needs the old notes and what was fading then.
    const PlayState was = playback.state;
    Voice before[TrackCount];
    std::copy(std::begin(playback.voices), std::end(playback.voices), before);
    const DeclickState previous = playback.declick;
    // Read before the pointer is moved from on the next line.
    const int32_t samplesPerTick = samplesPerTickFor(song->wait, playback.sampleRate);
    playback.song = std::move(song);
    // Inside a tick that the new song plays as long: the same frame of it; otherwise the
    // start of the tick at hand.
    if (was.frameInTick > 0 && samplesPerTick == was.samplesPerTick)
        seekKeepingRun(playback, was.elapsedSamples, false);
    else
        seekKeepingRun(playback, was.ticksPlayed, true);
    if (playback.settings.declickFrames > 0)
        for (int t = 0; t < TrackCount; ++t)
            if (!sameNote(before[t], playback.voices[t]))
                declickReplacedVoice(playback.declick, previous, t, before[t], playback.voices[t]);
}

// The visitor that `apply` hands each command to, one overload per command. Values are checked
// before anything is written, so a refused command leaves the playback as it was.
struct Carry {
    Playback& playback;
    bool operator()(const command::SeekToFrame& c) {
        if (c.frame < 0) return false;
        seekKeepingRun(playback, c.frame, false);
        return true;
    }
    bool operator()(const command::SeekToTicks& c) {
        if (c.ticks < 0) return false;
        seekKeepingRun(playback, c.ticks, true);
        return true;
    }
    bool operator()(const command::Mute& c) {
        playback.settings.muteMask = c.mask;
        return true;
    }
    bool operator()(const command::Gain& c) {
        playback.settings.gain = c.factor;
        return true;
    }
    // New limits are looked at again at the next tick's start (unless the fade has begun).
    void limitsChanged() {
        // Lets a play that had ended go on under the new limits; if they are already reached,
        // entering the next tick ends it again.
        if (playback.state.fadeFrame < 0) playback.ended = false;
    }
    bool operator()(const command::TickLimit& c) {
        playback.settings.limits.tickLimit = c.ticks < 0 ? -1 : c.ticks;
        // The count starts here, so the same limit given twice at different places ends the play
        // at different ticks.
        playback.state.runStart = playback.state.ticksPlayed;
        limitsChanged();
        return true;
    }
    bool operator()(const command::LoopLimit& c) {
        if (c.loops < 0) return false;
        playback.settings.limits.loopLimit = c.loops;
        limitsChanged();
        return true;
    }
    bool operator()(const command::Fade& c) {
        if (c.frames < 0) return false;
        playback.settings.fadeFrames = c.frames;
        return true;
    }
    bool operator()(const command::Declick& c) {
        if (c.frames < 0) return false;
        playback.settings.declickFrames = c.frames;
        if (c.frames > 0) playback.declick = makeDeclick(c.frames);
        else playback.declick = DeclickState{};
        return true;
    }
    bool operator()(const command::Threads& c) {
        playback.settings.threads = c.threads < 1 ? 1 : c.threads;
        // The old team is stopped before a new one starts, so the two do not hold threads at the
        // same time. If the start fails, the team stays null and mixFrames renders on the calling
        // thread, while settings.threads keeps the number asked for.
        playback.team.reset();
        if (c.threads < 2) return true;
        try {  // one thread gives the same bytes
            playback.team.reset(startMixTeam(c.threads));
        } catch (const std::bad_alloc&) {
        } catch (const std::system_error&) {
        }
        return true;
    }
    bool operator()(const command::Renderer& c) {
        if (!c.renderer) return false;
        playback.settings.renderer = c.renderer;
        // The bank is replaced along with the renderer, so a change to one that needs none also
        // lets go of the old bank.
        playback.settings.bandLimited = c.bandLimited;
        return true;
    }
    bool operator()(const command::ReplaceSong& c) {
        if (!c.song) return false;
        replaceSong(playback, c.song);
        return true;
    }
};

}  // namespace

Playback makePlayback(std::shared_ptr<const Song> song,
                      std::shared_ptr<const Instruments> instruments, uint32_t sampleRate) {
    Playback playback;
    playback.song = std::move(song);
    playback.instruments = std::move(instruments);
    playback.sampleRate = sampleRate;
    // Reads through playback.song because the parameter has been moved from. The song must not be
    // null.
    playback.state = startPlayState(*playback.song, sampleRate);
    return playback;
}

// The results of `apply` are dropped: a value a command refuses, such as a negative fade or a null
// renderer, leaves the playback's former setting in place while the others are still applied.
void applySettings(Playback& playback, const PlaySettings& settings) {
    apply(playback, command::Renderer{settings.renderer, settings.bandLimited});
    apply(playback, command::Declick{settings.declickFrames});
    apply(playback, command::Mute{settings.muteMask});
    apply(playback, command::Gain{settings.gain});
    apply(playback, command::Fade{settings.fadeFrames});
    apply(playback, command::Threads{settings.threads});
}

int32_t framesLeftInTick(const Playback& playback) {
    const PlayState& state = playback.state;
    // With 600 of 800 frames played, 200 are left; if the fade stands at 950 of 1000, it cuts that
    // to 50. A negative tick length, or a fade shortened below its position, gives 0.
    int32_t left = state.samplesPerTick - state.frameInTick;
    if (state.fadeFrame >= 0)
        left = static_cast<int32_t>(
            std::min<int64_t>(left, playback.settings.fadeFrames - state.fadeFrame));
    return std::max(left, 0);
}

bool atTickBoundary(const Playback& playback) {
    // frameInTick is 0 just after a tick is entered too, so tickEntered has to be tested as well.
    return !playback.ended && !playback.tickEntered && playback.state.frameInTick == 0 &&
           playback.state.fadeFrame < 0;
}

// Steps alternate between entering a tick, which returns at once, and rendering part or all of it.
// tickEntered carries that between calls and is cleared when the tick's last frame is given.
Piece renderPiece(Playback& playback, float* out, int32_t maxFrames) {
    Piece piece;
    PlayState& state = playback.state;
    // A fade may end inside a tick, or a Fade command may shorten it below the position reached.
    // framesLeftInTick is then 0 and the tick could not finish, so a caller looping until the end
    // would loop forever without this test.
    if (!playback.ended && state.fadeFrame >= 0 && state.fadeFrame >= playback.settings.fadeFrames)
        playback.ended = true;
    if (playback.ended) {
        piece.ended = true;
        return piece;
    }
    if (!playback.tickEntered) {
        if (!enterPlaybackTick(playback)) {
            playback.ended = true;
            piece.ended = true;
            return piece;
        }
        playback.tickEntered = true;
        piece.tickStarted = true;
        piece.tick = state.tick;
        piece.elapsed = state.elapsedSamples;
        return piece;
    }
    if (state.samplesPerTick < 0) throw std::bad_alloc();
    const int32_t frames = std::clamp(maxFrames, 0, framesLeftInTick(playback));
    // Each rendering step starts the peaks from zero, so they do not carry over from the piece
    // before.
    for (Voice& voice : playback.voices) voice.peak = 0;
    const PlaySettings& settings = playback.settings;
    // The team takes a whole tick from its first frame. With ticks of 800 frames, a caller asking
    // for 512 at a time goes through mixFrames instead, as does a tick the fade cuts short.
    // mixTickOnTeam applies the events itself, so applyTickEvents belongs to the other branch.
    if (state.frameInTick == 0 && frames == state.samplesPerTick && playback.team &&
        settings.renderer == renderVoice) {
        // A whole tick on the team, which renders the ticks of a straight play ahead; its
        // frames replace what the buffer held.
        mixTickOnTeam(*playback.song, *playback.instruments, playback.voices, state.tick, out,
                      frames, state.sampleDuration, *playback.team, settings.muteMask,
                      settings.declickFrames > 0 ? &playback.declick : nullptr, true);
    } else {
        // mixFrames adds to the buffer, so it must start from silence.
        std::fill(out, out + 2 * static_cast<size_t>(frames), 0.0f);
        if (state.frameInTick == 0) applyTickEvents(playback);
        mixFrames(playback, out, frames);
    }
    // An 800-frame tick asked for in pieces of 512 gives 512, then 288, and the second piece
    // finishes it. A tick of no frames finishes in its first rendering step.
    if (state.frameInTick + frames == state.samplesPerTick) {
        finishTick(state);
        playback.tickEntered = false;
    } else {
        state.frameInTick += frames;
        state.elapsedSamples += frames;
    }
    if (state.fadeFrame >= 0) {
        // Takes the position before this piece is counted, so the ramp goes on from piece to piece
        // without a step.
        applyFade(out, frames, state.fadeFrame, playback.settings.fadeFrames);
        state.fadeFrame += frames;
        // Ticks of no frames would never move the fade on, so it counts as done after one of them.
        if (state.samplesPerTick == 0) state.fadeFrame = playback.settings.fadeFrames;
    }
    const float gain = playback.settings.gain;
    if (gain != 1.0f) applyGain(out, 2 * static_cast<size_t>(frames), gain);
    piece.frames = frames;
    return piece;
}

int64_t render(Playback& playback, int64_t frames, float* out) {
    // Such ticks would leave `done` at 0, and an endless song would keep the loop below running.
    if (playback.state.samplesPerTick <= 0) return 0;
    int64_t done = 0;
    while (done < frames) {
        // The cap keeps twice the count, the number of floats, within int32_t. One step gives at
        // most the rest of a tick anyway.
        int32_t want = static_cast<int32_t>(std::min<int64_t>(frames - done, INT32_MAX / 2));
        Piece piece = renderPiece(playback, out + 2 * done, want);
        if (piece.ended) break;
        done += piece.frames;
    }
    return done;
}

int64_t playbackPosition(const Playback& playback) { return playback.state.elapsedSamples; }

int64_t playbackLength(const Playback& playback) {
    const PlaySettings& settings = playback.settings;
    const int32_t samplesPerTick = playback.state.samplesPerTick;
    const PlayLimits& limits = settings.limits;
    int64_t tickLimit = limits.tickLimit >= 0 ? playback.state.runStart + limits.tickLimit : -1;
    int64_t ticks = playbackTicks(*playback.song, *playback.instruments, samplesPerTick,
                                  playback.state.sampleDuration, tickLimit, limits.loopLimit);
    // Tested before the tick length, so an endless play of ticks without frames gives -1 and not
    // 0.
    if (ticks < 0) return -1;
    if (samplesPerTick <= 0) return 0;
    constexpr int64_t Most = std::numeric_limits<int64_t>::max();
    // Dividing instead of multiplying tests for overflow without causing it; a length too large is
    // given as the largest int64_t. Otherwise 10 ticks of 800 frames and a fade of 1000 make 9000.
    if (ticks > (Most - settings.fadeFrames) / samplesPerTick) return Most;
    return ticks * samplesPerTick + settings.fadeFrames;
}

bool apply(Playback& playback, const PlayCommand& command) {
    return std::visit(Carry{playback}, command);
}

void seekToTick(Playback& playback, int64_t ticksPlayed, int32_t frameOffset) {
    playback.state = seekVoices(*playback.song, *playback.instruments, playback.voices,
                                playback.sampleRate, ticksPlayed, frameOffset);
    // Inside a tick, the next step must render on rather than enter the tick again; at a boundary
    // it must enter it.
    playback.tickEntered = playback.state.frameInTick > 0;
    // The limits are not looked at here: a target past them is found to be the end when the next
    // tick is entered.
    playback.ended = false;
}

void seekToTickDeclicked(Playback& playback, int64_t ticksPlayed) {
    // Drops the voices that were fading before the seek, which have no part at the new place.
    playback.declick = makeDeclick(playback.settings.declickFrames);
    int32_t samplesPerTick = samplesPerTickFor(playback.song->wait, playback.sampleRate);
    if (samplesPerTick <= 0) return seekToTick(playback, ticksPlayed);
    // A fading voice or a rise that began before the ticks mixed here is over at the target.
    int64_t ramp = (playback.declick.rampFrames + samplesPerTick - 1) / samplesPerTick + 1;
    // The ramp is rounded up to whole ticks, plus one: 1000 frames over ticks of 800 make 2 + 1 =
    // 3, so a seek to tick 10 mixes from tick 7. Near the beginning it starts at tick 0.
    seekToTick(playback, std::max<int64_t>(0, ticksPlayed - ramp));
    PlayState& state = playback.state;
    TickBuffer& scratch = playback.scratch;
    while (state.ticksPlayed < ticksPlayed) {
        // The same order as in rendering: jump, events, frames, end of tick. The jump is taken
        // directly instead of through enterTick, so the play's limits cannot stop the run-up.
        takeLoopJump(*playback.song, state);
        scratch.assign(2 * static_cast<size_t>(samplesPerTick), 0.0f);
        applyTickEvents(playback);
        mixFrames(playback, scratch.data(), samplesPerTick);
        finishTick(state);
    }
    // The seek left runStart at the run-up's first tick; this moves it to the target, as
    // seekToTick would have set it.
    state.runStart = state.ticksPlayed;
}

void seekToFrame(Playback& playback, int64_t framesPlayed) {
    int32_t samplesPerTick = samplesPerTickFor(playback.song->wait, playback.sampleRate);
    if (samplesPerTick <= 0) return seekToTick(playback, 0);
    // Frame 2000 with ticks of 800 is tick 2, frame 400. Unlike the SeekToFrame command, this
    // looks at neither the limits nor the fade, and does not rebuild the de-click state.
    seekToTick(playback, framesPlayed / samplesPerTick,
               static_cast<int32_t>(framesPlayed % samplesPerTick));
}
