/*
 * Drives a playback in small steps, each of which either enters a tick or renders samples and
 * queues them to the output ring. The position lives in the playback between calls, so callers
 * repeat playStep until its kind ends the run. Once the caller has finished the output,
 * reportPlayEnd turns the result into an exit status.
 */
#include "app/play_loop.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>

#include "output/output_ring.h"
#include "song/song_source.h"

namespace {

void reloadIfChanged(LiveReload& reload, Playback& playback) {
    if (!fileChanged(reload.watch)) return;
    // Read into a separate Song, so a failed read leaves the one playing untouched.
    auto fresh = std::make_shared<Song>();
    std::string problem;
    if (readSongFile(reload.watch.path.c_str(), *fresh, problem)) {
        apply(playback, command::ReplaceSong{std::move(fresh)});
        reload.notice = "tickplay: " + reload.watch.path + " reloaded at tick " +
                        std::to_string(playback.state.tick);
    } else {
        reload.notice = problem;
    }
    if (!reload.inView) std::fprintf(stderr, "%s\n", reload.notice.c_str());
}

}  // namespace

void writeStatusLine(int32_t tick, int64_t elapsedSamples, double sampleDuration) {
    std::fprintf(stderr, "[%d (%g seconds)]   \r", tick,
                 static_cast<double>(elapsedSamples) * sampleDuration);
}

Step playStep(PlayLoop& loop, Playback& playback) {
    OutputRing& ring = *loop.ring;
    Step step{Step::Queued};
    if (!playback.tickEntered && !playback.ended) {
        if (loop.stop && *loop.stop) return Step{Step::Interrupted};
        if (loop.reload && atTickBoundary(playback)) reloadIfChanged(*loop.reload, playback);
    }
    // Taken before renderPiece, which moves the playback on; these must describe the piece's first
    // frame.
    step.songFrame = playback.state.elapsedSamples;
    step.tick = playback.state.tick;
    step.loops = playback.state.loopsPlayed;
    // With a limit of 480 and 700 frames left in the tick, this step asks for 480 and the next for
    // 220.
    int32_t frames = std::min(loop.maxPieceFrames, framesLeftInTick(playback));
    loop.buffer.resize(2 * static_cast<size_t>(frames));
    Piece piece = renderPiece(playback, loop.buffer.data(), frames);
    if (piece.ended) return Step{Step::Ended};
    if (piece.tickStarted) {
        if (loop.statusLine)
            writeStatusLine(piece.tick, piece.elapsed, playback.state.sampleDuration);
        // Nothing was queued: frames stays 0, and the caller steps again for sound.
        return Step{Step::TickStarted};
    }
    const float* samples = loop.buffer.data();
    size_t count = 2 * static_cast<size_t>(piece.frames);
    if (loop.signal) measureSignal(samples, count, *loop.signal);
    if (loop.peaks)
        for (size_t i = 0; i < count; ++i) step.peak = std::max(step.peak, std::fabs(samples[i]));
    step.frames = piece.frames;
    // Read before queueOutput adds this piece, so it is the piece's own first device frame.
    step.deviceStart = outputFramesQueued(ring);
    queueOutput(ring, samples, count * sizeof(float));
    if (outputFailure(ring)) step.kind = Step::DeviceFailed;
    return step;
}

PlayEnd playToEnd(PlayLoop& loop, Playback& playback) {
    for (;;) {
        switch (playStep(loop, playback).kind) {
            case Step::Queued:
            case Step::TickStarted: break;
            case Step::Ended: return PlayEnd::LimitReached;
            case Step::DeviceFailed: return PlayEnd::DeviceFailed;
            case Step::Interrupted: return PlayEnd::Interrupted;
        }
    }
}

int reportPlayEnd(OutputRing& ring, int32_t finished) {
    // A device failure comes first because its text says more than the finish code.
    if (const char* failure = outputFailure(ring)) {
        std::fprintf(stderr, "tickplay: %s\n", failure);
        return 1;
    }
    if (finished != 0) {
        std::fprintf(stderr, "tickplay: the output failed at the end of playback\n");
        return 1;
    }
    return 0;
}
