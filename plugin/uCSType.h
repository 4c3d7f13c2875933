// Records shared with the host: declared byte for byte, with their layout
// checks, in the public header; here what the library adds to them.
#pragma once

#include <cstddef>
#include <cstdint>

#include "include/tessora.h"
#include "vecmath/uDbl3D.h"

// The number of particles: the signed word in front of the first record; a
// null array and a count below 1 are empty.
inline int32_t PDArLength(const TPDAr& ar)
{
    if (!ar) return 0;
    const int32_t n = reinterpret_cast<const int32_t*>(ar)[-1];
    return n > 0 ? n : 0;
}
