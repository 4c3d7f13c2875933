// The five exported entry points, as a host declares them.
//
// All are stdcall: 4-byte stack arguments, the first at the lowest address,
// removed by the callee.  Exported under their plain names.
#pragma once

#include <cstdint>

#include "uCSType.h"

#define TESSORA_STDCALL __attribute__((stdcall))

extern "C" {
typedef const char16_t*(TESSORA_STDCALL* TPluginNameQV7)();
typedef uint32_t(TESSORA_STDCALL* TPluginRgstQV7)(const char16_t** RgstKind, const char16_t** RgstIdent,
                                                 const char16_t** RgstToken, const char16_t** RgstName,
                                                 int32_t* RgstZero, double* RgstDate);
typedef void(TESSORA_STDCALL* TPluginExecQV71)(const char16_t* const* SettingsPath, TCSRec* CS, uint32_t Unused,
                                               TParamRec* P);
typedef void(TESSORA_STDCALL* TPluginExecQV72)(uint32_t Unused, TPDAr* Ar, TParamRec* P);
typedef void(TESSORA_STDCALL* TPluginExecQV73)(TCSRec* CS, TPDAr* Ar);
}
