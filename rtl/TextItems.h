// Splitting a text into items: comma as separator, double quote as quote
// character, and the characters U+0001 to U+0020 around items skipped.
#pragma once

#include <string_view>
#include <vector>

// A reusable list of items.  Items view either the split text or Unquoted,
// so they stay valid until the next split or until the text goes away.
struct TItemList {
    std::vector<std::string_view> Items;
    std::vector<char> Unquoted;  // quoted items with their doubled quotes undone
};

// Replaces the list's items by those of S.  Reuses the list's storage; may
// throw std::bad_alloc when it has to grow.
void ItemsSplit(std::string_view S, TItemList& L);
