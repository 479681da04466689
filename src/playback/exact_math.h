// Included by every file of the voice renderers: their bytes rest on IEEE arithmetic as
// written (correct rounding, NaN and infinities kept, no reordering), which fast-math drops.
#pragma once

#if defined(__FAST_MATH__) || (defined(__FINITE_MATH_ONLY__) && __FINITE_MATH_ONLY__)
#error "the voice renderers need exact IEEE arithmetic: build them without -ffast-math or -ffinite-math-only"
#endif
