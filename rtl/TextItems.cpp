/*
 * Splits a text in one pass into views: plain items point into the text itself, quoted ones into
 * L.Unquoted, where their characters are gathered. A gap ends a plain item just as a comma does,
 * so "a b" gives two items.
 */
#include "TextItems.h"

#include <cstring>

// Subtracting 1 wraps NUL to a huge value, so NUL is no gap.
static inline bool IsGap(char c) { return unsigned(c) - 1u < 0x20u; }  // U+0001 .. U+0020

void ItemsSplit(std::string_view S, TItemList& L)
{
    L.Items.clear();
    L.Unquoted.clear();
    const char* p = S.data();
    const char* const e = p + S.size();
    // Unquoted items never outgrow the text: reserving that much up front
    // keeps the views into it valid while it fills.
    if (!S.empty() && std::memchr(p, '"', S.size())) L.Unquoted.reserve(S.size());

    while (p != e && IsGap(*p)) ++p;
    while (p != e) {
        if (*p == '"') {
            const size_t start = L.Unquoted.size();
            ++p;
            // Without a closing quote the item runs to the end of the text.
            while (p != e) {
                if (*p == '"') {
                    if (e - p >= 2 && p[1] == '"') {
                        L.Unquoted.push_back('"');
                        p += 2;
                        continue;
                    }
                    ++p;
                    break;
                }
                L.Unquoted.push_back(*p++);
            }
            L.Items.emplace_back(L.Unquoted.data() + start, L.Unquoted.size() - start);
        } else {
            // Standing on a comma gives an empty item, so "a,,b" has three.
            const char* b = p;
            while (p != e && *p != ',' && !IsGap(*p)) ++p;
            L.Items.emplace_back(b, size_t(p - b));
        }
        while (p != e && IsGap(*p)) ++p;
        if (p != e && *p == ',') {
            // A comma as the very last character adds an empty item: "a," gives two.
            if (p + 1 == e) L.Items.emplace_back();
            ++p;
            while (p != e && IsGap(*p)) ++p;
        }
    }
}
