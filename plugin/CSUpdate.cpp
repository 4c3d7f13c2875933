#include "uPluginDef.h"

void CSUpdate(TCSRec&, TPDAr&) {}
