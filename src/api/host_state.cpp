#include "api/host_state.h"

#if defined(__x86_64__) || defined(__i386__)
#include <xmmintrin.h>

namespace {

uint16_t x87ControlWord() {
    uint16_t word;
    asm volatile("fnstcw %0" : "=m"(word));
    return word;
}

void setX87ControlWord(uint16_t word) { asm volatile("fldcw %0" : : "m"(word)); }

}  // namespace

// The status flags (bits 0-5 of MXCSR) come back as the host left them too: what the engine
// raised is its own business.
HostFloatingPointState::HostFloatingPointState() noexcept
    : mxcsr_(_mm_getcsr()), x87_(x87ControlWord()) {
    _mm_setcsr(EngineMxcsr);
    setX87ControlWord(EngineX87ControlWord);
}

HostFloatingPointState::~HostFloatingPointState() {
    setX87ControlWord(x87_);
    _mm_setcsr(mxcsr_);
}

#else

HostFloatingPointState::HostFloatingPointState() noexcept {}
HostFloatingPointState::~HostFloatingPointState() {}

#endif
