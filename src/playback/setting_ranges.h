// The ranges of the render settings, written once: the command line's checks and messages and
// the library's setters both take them from here.
#pragma once

#include <cstdint>
#include <limits>

// A setting given as a decimal number: from least to most, or above least when least is
// excluded. unit names the number in messages ("decibels from -60 to 24").
struct NumberRange {
    double least;
    double most;
    bool leastExcluded;
    const char* unit;
};

inline constexpr NumberRange FadeSecondsRange{0, 3600, false, "seconds"};
inline constexpr NumberRange GainDecibelsRange{-60, 24, false, "decibels"};
inline constexpr NumberRange DeclickMillisecondsRange{0, 20, false, "milliseconds"};
inline constexpr NumberRange NormalizeLufsRange{-70, 0, false, "LUFS"};

// A whole count, from least to most.
struct CountRange {
    int64_t least;
    int64_t most;
};

inline constexpr CountRange TickLimitRange{0, std::numeric_limits<int64_t>::max()};
inline constexpr CountRange LoopLimitRange{1, std::numeric_limits<int64_t>::max()};
// More threads than this would not help: a tick has 16 voices.
inline constexpr CountRange ThreadCountRange{1, 64};

// NaN is in no range.
constexpr bool inRange(const NumberRange& range, double value) {
    return (range.leastExcluded ? value > range.least : value >= range.least) &&
           value <= range.most;
}

constexpr bool inRange(const CountRange& range, int64_t value) {
    return value >= range.least && value <= range.most;
}
