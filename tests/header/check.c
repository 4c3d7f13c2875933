/* The public header on its own, as a C11 host includes it. */
#include <tessora.h>

int TessoraHeaderCheckC(void);
int TessoraHeaderCheckC(void) { return IJ_PLANE(1, 2, 33) + CS_CYLINDER + (int)sizeof(TCSRec); }
