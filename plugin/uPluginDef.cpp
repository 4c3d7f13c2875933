#include "uPluginDef.h"

void PDArUpdate(TPDAr&) {}
void CSUpdate(TCSRec&, TPDAr&) {}
