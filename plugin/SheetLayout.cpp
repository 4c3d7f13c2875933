#include "SheetLayout.h"

void SheetLayout(TCSRec&, const TParamRec&) {}
