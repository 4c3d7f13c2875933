#include "Registration.h"

#include <cstring>

#include "uPass.h"

// Static UTF-16 texts, each ended by a zero unit; the host keeps their
// addresses and never frees them.
static const char16_t kDisplayText[] = u"\"Tessora\",53";
static const char16_t kRgstKind[] = u"KD7";
static const char16_t kRgstIdent[] = u"-TSRA";
// An identifier handed to every caller, not a secret.
static const char16_t kRgstToken[] = u"T7sR4qLm9XvB2nKc8WdJ5hPy3ZfG6aEu";
static const char16_t kRgstName[] = u"PG_Tessora";

static_assert(sizeof kRgstToken / sizeof kRgstToken[0] == 33, "the registration token has 32 characters");

const char16_t* PluginDisplayText() { return kDisplayText; }

// The slots are the host's and may share an address or sit unaligned, so
// each store is a plain byte copy made in the order the host expects.
void PluginRegister(const char16_t** RgstKind, const char16_t** RgstIdent, const char16_t** RgstToken,
                    const char16_t** RgstName, int32_t* RgstZero, double* RgstDate)
{
    const char16_t* const Kind = kRgstKind;
    const char16_t* const Ident = kRgstIdent;
    const char16_t* const Token = kRgstToken;
    const char16_t* const Name = kRgstName;
    const int32_t Zero = 0;
    const double Date = TessoraDate();
    std::memcpy(RgstKind, &Kind, sizeof Kind);
    std::memcpy(RgstIdent, &Ident, sizeof Ident);
    std::memcpy(RgstToken, &Token, sizeof Token);
    std::memcpy(RgstName, &Name, sizeof Name);
    std::memcpy(RgstZero, &Zero, sizeof Zero);
    std::memcpy(RgstDate, &Date, sizeof Date);
}
