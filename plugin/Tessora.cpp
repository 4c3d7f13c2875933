// The library's exported entry points.  They hold no state; each hands its
// records to the routines that do the work.  Nothing may escape to the host,
// so each entry is noexcept and set-up catches whatever its load may throw.
#include "include/tessora.h"

#include <string>

#include "PDStep.h"
#include "RegLoad.h"
#include "SheetLayout.h"
#include "SheetNCalc.h"
#include "Registration.h"
#include "SseControl.h"
#include "uPluginDef.h"

// force_align_arg_pointer: stdcall promises only 4-byte stack alignment, and
// some hosts keep no more; the entries realign before the library's own code
// (and its SSE spills) runs.
#define TESSORA_EXPORT extern "C" __attribute__((visibility("default"), force_align_arg_pointer)) TESSORA_STDCALL

TESSORA_EXPORT const char16_t* PluginNameQV7() noexcept
{
    return PluginDisplayText();
}

TESSORA_EXPORT uint32_t PluginRgstQV7(const char16_t** RgstKind, const char16_t** RgstIdent,
                                      const char16_t** RgstToken, const char16_t** RgstName, int32_t* RgstZero,
                                      double* RgstDate) noexcept
{
    const uint32_t Host = SseControlEnter();
    PluginRegister(RgstKind, RgstIdent, RgstToken, RgstName, RgstZero, RgstDate);
    SseControlLeave(Host);
    return 0;
}

// Load, relief tables, lay-out; a load that fails stops set-up before the
// tables.
static void SetUp(const char16_t* const* SettingsPath, TCSRec& CS, TParamRec& P) noexcept
{
    try {
        std::u16string path;
        if (const char16_t* s = *SettingsPath) path = s;
        if (!RegLoad(path, P)) return;
        SheetNCalc(P);
        SheetLayout(CS, P);
    } catch (...) {
        // Out of memory copying the path: set-up leaves the records as they are.
    }
}

TESSORA_EXPORT void PluginExecQV71(const char16_t* const* SettingsPath, TCSRec* CS, uint32_t, TParamRec* P) noexcept
{
    const uint32_t Host = SseControlEnter();
    SetUp(SettingsPath, *CS, *P);
    SseControlLeave(Host);
}

TESSORA_EXPORT void PluginExecQV72(uint32_t, TPDAr* Ar, TParamRec* P) noexcept
{
    const uint32_t Host = SseControlEnter();
    PDStep(*Ar, *P);
    SseControlLeave(Host);
}

TESSORA_EXPORT void PluginExecQV73(TCSRec* CS, TPDAr* Ar) noexcept
{
    const uint32_t Host = SseControlEnter();
    CSUpdate(*CS, *Ar);
    SseControlLeave(Host);
}
