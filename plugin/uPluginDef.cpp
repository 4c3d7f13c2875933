#include "uPluginDef.h"

void PDArUpdate(TPDAr&) {}
