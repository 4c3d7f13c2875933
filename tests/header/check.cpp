// The public header on its own, as a C++ host includes it.
#include <tessora.h>

int TessoraHeaderCheckCxx();
int TessoraHeaderCheckCxx() { return IJ_SPHERE(1, 2, 33) + CS_TORUS + int(sizeof(TParamRec)); }
