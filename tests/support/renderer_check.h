// Holding the program's renderer to the reference: the first differing float of two renders,
// and the vector widths this processor has (renderVoice must give the same bytes with each).
// Header only, so that a program built with its own renderer (the mutation build) can use it.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "playback/voice_renderer.h"

// Success when every byte is the same; else the first frame and channel that differ.
inline ::testing::AssertionResult sameBytes(const std::vector<float>& fast,
                                            const std::vector<float>& reference) {
    if (fast.size() != reference.size())
        return ::testing::AssertionFailure()
               << fast.size() << " floats against the reference's " << reference.size();
    if (fast.empty() ||
        std::memcmp(fast.data(), reference.data(), fast.size() * sizeof(float)) == 0)
        return ::testing::AssertionSuccess();
    size_t i = 0;
    while (std::memcmp(&fast[i], &reference[i], sizeof(float)) == 0) ++i;
    return ::testing::AssertionFailure()
           << "frame " << i / 2 << (i % 2 ? " right" : " left") << ": " << fast[i]
           << " against the reference's " << reference[i];
}

inline std::vector<VectorWidth> availableWidths() {
    std::vector<VectorWidth> widths;
    VectorWidth picked = selectedVectorWidth();
    for (VectorWidth width : {VectorWidth::Baseline, VectorWidth::Avx2, VectorWidth::Avx512})
        if (selectVectorWidth(width)) widths.push_back(width);
    selectVectorWidth(picked);
    return widths;
}
