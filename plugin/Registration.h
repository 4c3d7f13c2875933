// The fixed answers of the two registration entry points.
#pragma once

#include <cstdint>

const char16_t* PluginDisplayText();
void PluginRegister(const char16_t** RgstKind, const char16_t** RgstIdent, const char16_t** RgstToken,
                    const char16_t** RgstName, int32_t* RgstZero, double* RgstDate);
