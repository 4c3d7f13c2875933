#include "uPass.h"

double TessoraDate() { return 0.0; }
