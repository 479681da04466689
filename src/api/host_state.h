// The floating-point control words around every call into the library: the host's are saved
// on entry, the ones the engine is built for are set, and the host's come back on return.
#pragma once

#include <cstdint>

// On x86: MXCSR (SSE) with every exception masked, round to nearest, no flush-to-zero and no
// denormals-are-zero; the x87 control word at 64-bit precision, round to nearest, every
// exception masked. Those are the words a program starts with, so the library renders the
// program's bytes whatever the host set. Elsewhere it does nothing.
class HostFloatingPointState {
public:
    HostFloatingPointState() noexcept;
    ~HostFloatingPointState();
    HostFloatingPointState(const HostFloatingPointState&) = delete;
    HostFloatingPointState& operator=(const HostFloatingPointState&) = delete;

private:
    uint32_t mxcsr_ = 0;
    uint16_t x87_ = 0;
};

// The words the engine runs with.
constexpr uint32_t EngineMxcsr = 0x1f80;
constexpr uint16_t EngineX87ControlWord = 0x037f;
