// The name index of a loaded settings file: two open-addressing hash tables
// with linear probing.  Only the first section of each name and the first
// key of each name in such a section are entered, so a lookup costs the same
// however many sections and keys the file has.  Each slot keeps its name's
// hash: a probe reads the name itself only when the hashes agree.
#include "SettingsFile.h"

namespace {

inline unsigned char AsciiUpper(char c)
{
    const unsigned char u = static_cast<unsigned char>(c);
    return (u >= 'a' && u <= 'z') ? u - 32 : u;
}

bool SameName(const char* A, size_t ALength, std::string_view B)
{
    if (ALength != B.size()) return false;
    for (size_t i = 0; i < ALength; ++i)
        if (AsciiUpper(A[i]) != AsciiUpper(B[i])) return false;
    return true;
}

// FNV-1a over the upper-cased name with Seed mixed in first, then a
// finaliser, so that the low bits that pick a slot depend on every byte.
uint32_t NameHash(std::string_view Name, uint32_t Seed)
{
    uint32_t h = 2166136261u ^ (Seed * 0x9E3779B9u);
    for (char c : Name) h = (h ^ AsciiUpper(c)) * 16777619u;
    h ^= h >> 16;
    h *= 0x85EBCA6Bu;
    h ^= h >> 13;
    return h;
}

// At least twice as many slots as entries, a power of two.
void SizeTable(std::vector<TSettingsSlot>& Slots, size_t Entries)
{
    size_t n = 8;
    while (n < 2 * Entries) n *= 2;
    Slots.assign(n, TSettingsSlot{0, 0});
}

inline uint32_t SectionHash(std::string_view Name) { return NameHash(Name, 0); }
inline uint32_t KeyHash(std::string_view Name, size_t S) { return NameHash(Name, uint32_t(S) + 1); }

// The number of the slot that holds the first section named Name, whose
// SectionHash is Hash, or of the free slot where it belongs.
size_t SectionSlot(const TSettingsFile& F, std::string_view Name, uint32_t Hash)
{
    const size_t mask = F.SectionSlots.size() - 1;
    for (size_t i = Hash & mask;; i = (i + 1) & mask) {
        const TSettingsSlot& slot = F.SectionSlots[i];
        if (slot.Number == 0) return i;
        if (slot.Hash != Hash) continue;
        const TSettingsSection& e = F.Sections[slot.Number - 1];
        if (SameName(F.Text.data() + e.NameOffset, e.NameLength, Name)) return i;
    }
}

// The same for the first key named Name, whose KeyHash is Hash, in section S.
size_t KeySlot(const TSettingsFile& F, size_t S, std::string_view Name, uint32_t Hash)
{
    const TSettingsSection& sec = F.Sections[S];
    const size_t mask = F.KeySlots.size() - 1;
    for (size_t i = Hash & mask;; i = (i + 1) & mask) {
        const TSettingsSlot& slot = F.KeySlots[i];
        if (slot.Number == 0) return i;
        const size_t k = slot.Number - 1;
        if (slot.Hash != Hash || k < sec.FirstKey || k >= sec.FirstKey + sec.KeyCount) continue;
        const TSettingsKey& e = F.Keys[k];
        if (SameName(F.Text.data() + e.KeyOffset, e.KeyLength, Name)) return i;
    }
}

inline std::string_view SectionName(const TSettingsFile& F, size_t S)
{
    return std::string_view(F.Text.data() + F.Sections[S].NameOffset, F.Sections[S].NameLength);
}

inline std::string_view KeyName(const TSettingsFile& F, size_t K)
{
    return std::string_view(F.Text.data() + F.Keys[K].KeyOffset, F.Keys[K].KeyLength);
}

// Calls Enter(I, Hash(I)) for I = First .. End - 1 in order.  A table of
// many names is far larger than the caches, so the slot where the name a
// few places ahead starts probing is fetched while the current one is
// entered.
template <typename THash, typename TEnter>
void EnterAhead(const std::vector<TSettingsSlot>& Slots, size_t First, size_t End, THash Hash, TEnter Enter)
{
    constexpr size_t kAhead = 16;
    const size_t mask = Slots.size() - 1;
    uint32_t ahead[kAhead];
    auto fetch = [&](size_t I) {
        ahead[I % kAhead] = Hash(I);
        __builtin_prefetch(&Slots[ahead[I % kAhead] & mask]);
    };
    for (size_t i = First; i < End && i < First + kAhead; ++i) fetch(i);
    for (size_t i = First; i < End; ++i) {
        const uint32_t h = ahead[i % kAhead];
        if (i + kAhead < End) fetch(i + kAhead);
        Enter(i, h);
    }
}

}  // namespace

void SettingsIndexNames(TSettingsFile& F)
{
    F.SectionSlots.clear();
    F.KeySlots.clear();
    if (F.Sections.empty()) return;
    SizeTable(F.SectionSlots, F.Sections.size());
    SizeTable(F.KeySlots, F.Keys.size());
    auto sectionHash = [&](size_t S) { return SectionHash(SectionName(F, S)); };
    EnterAhead(F.SectionSlots, 0, F.Sections.size(), sectionHash, [&](size_t S, uint32_t H) {
        TSettingsSlot& slot = F.SectionSlots[SectionSlot(F, SectionName(F, S), H)];
        if (slot.Number != 0) return;  // a later section of a name: never reached
        slot = {H, uint32_t(S + 1)};
        const TSettingsSection& sec = F.Sections[S];
        auto keyHash = [&](size_t K) { return KeyHash(KeyName(F, K), S); };
        EnterAhead(F.KeySlots, sec.FirstKey, sec.FirstKey + sec.KeyCount, keyHash, [&](size_t K, uint32_t KH) {
            TSettingsSlot& key = F.KeySlots[KeySlot(F, S, KeyName(F, K), KH)];
            if (key.Number == 0) key = {KH, uint32_t(K + 1)};
        });
    });
}

const TSettingsKey* SettingsFindKey(const TSettingsFile& F, std::string_view Section, std::string_view Key)
{
    if (F.SectionSlots.empty()) return nullptr;
    const uint32_t s = F.SectionSlots[SectionSlot(F, Section, SectionHash(Section))].Number;
    if (s == 0) return nullptr;
    const uint32_t k = F.KeySlots[KeySlot(F, s - 1, Key, KeyHash(Key, s - 1))].Number;
    return k == 0 ? nullptr : &F.Keys[k - 1];
}
