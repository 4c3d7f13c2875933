// libFuzzer target for the settings reader and the set-up entry.
#include "FuzzSettings.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size)
{
    if (!FuzzSettingsOne(Data, Size)) __builtin_trap();
    return 0;
}
