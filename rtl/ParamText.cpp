/*
 * Gives up one reference to a counted text block, freeing it with the last.
 */
#include "ParamText.h"

#include <cstdlib>

void ParamTextRelease(char16_t*& Text)
{
    char16_t* t = Text;
    // Cleared before the early returns, so constant texts leave the slot null too.
    Text = nullptr;
    if (!t) return;
    char* block = reinterpret_cast<char*>(t) - sizeof(TRefTextHeader);
    TRefTextHeader* h = reinterpret_cast<TRefTextHeader*>(block);
    if (__atomic_load_n(&h->RefCount, __ATOMIC_RELAXED) <= 0) return;
    if (__atomic_sub_fetch(&h->RefCount, 1, __ATOMIC_ACQ_REL) == 0) std::free(block);
}
