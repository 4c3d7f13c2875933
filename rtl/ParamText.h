// The reference-counted UTF-16 text that a host may leave in a text slot.
//
// The slot points at the first code unit.  The 12 bytes in front of it are
// the header: code page (16 bits, 1200), element size (16 bits, 2),
// reference count (signed 32 bits) and length in code units (32 bits).
// Header, units and a terminating zero unit form one malloc'ed block.
#pragma once

#include <cstdint>

struct TRefTextHeader {
    uint16_t CodePage;
    uint16_t ElemSize;
    int32_t RefCount;  // <= 0 marks a constant text, never released
    int32_t Length;
};
static_assert(sizeof(TRefTextHeader) == 12, "text header is 12 bytes");

// Drops the slot's reference: a count above 0 is decreased atomically and
// the block freed when that makes it 0.  The slot is null afterwards.
void ParamTextRelease(char16_t*& Text);
