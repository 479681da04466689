/*
 * Gives tests their instruments: the bundled set loads on the first call, the silent one is made
 * anew each time.
 */
#include "support/bundled_instruments.h"

#include "support/run_program.h"

std::shared_ptr<const Instruments> bundledInstruments() {
    static const std::shared_ptr<const Instruments> bundled = loadInstruments(sourcePath("data"));
    return bundled;
}

std::shared_ptr<const Instruments> noInstruments() { return std::make_shared<const Instruments>(); }
