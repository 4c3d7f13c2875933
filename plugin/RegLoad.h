// Settings defaults and the settings load with the height field.
#pragma once

#include <string>

#include "uCSType.h"

// Writes the default of every setting and empties ParamText.
void ParamDefault(TParamRec& P);

// Resets the settings, then reads them and the height lines from the file.
// Returns false when the file exists but could not be read (not openable,
// locked by another process, out of memory): every setting then holds its
// default and no height row has been written.
bool RegLoad(const std::u16string& FileName, TParamRec& P);
