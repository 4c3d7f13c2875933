#include "Registration.h"

const char16_t* PluginDisplayText() { return u""; }
void PluginRegister(const char16_t**, const char16_t**, const char16_t**, const char16_t**, int32_t*, double*) {}
