// The SSE control register for the length of one entry.
//
// The formulas run on the x87, under the host's control word, but doubles
// are compared and moved with SSE instructions, and those follow MXCSR.  A
// host may run with denormals-are-zero or flush-to-zero set (many 3D hosts
// do), with another rounding mode or with exceptions unmasked; a compare
// would then take a subnormal height or stretch for zero and change which
// particle touches the relief or which stiffness a spring takes.  So each
// entry works under the register's power-on value and gives the host its
// own value back, flags included, when it returns.
#pragma once

#include <cstdint>

constexpr uint32_t kSseDefault = 0x1F80;  // all exceptions masked, round to nearest

// Returns the host's value, to be handed to SseControlLeave.
inline uint32_t SseControlEnter()
{
    const uint32_t Host = __builtin_ia32_stmxcsr();
    __builtin_ia32_ldmxcsr(kSseDefault);
    return Host;
}

inline void SseControlLeave(uint32_t Host) { __builtin_ia32_ldmxcsr(Host); }
