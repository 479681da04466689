// The instruments for tests: the bundled ones of the source tree's data folder, or none.
#pragma once

#include <memory>

#include "instruments/instruments.h"

// data/wavetable.dat and the drum slots synthesized from data/fx*.pxt, loaded once per test
// program and shared.
std::shared_ptr<const Instruments> bundledInstruments();

// All silent: every waveform zero, every drum slot empty.
std::shared_ptr<const Instruments> noInstruments();
