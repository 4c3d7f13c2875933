// The library as a host sees it: the built shared object's exports and
// run-time dependencies, the stack and register discipline of the five entry
// points, and the bytes of the shared records that the library must leave
// alone.
#include <elf.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "host/TessoraHost.h"
#include "support/LibraryTest.h"

// Judges the built library from three sides. ReadDynamicInfo parses the shared object as plain
// bytes through ElfFile, without loading it, and hands symbols, dependencies or an error text to
// the two LibraryImage tests. The EntryAbi test calls the loaded entries through AbiCall with
// arguments as raw 32-bit words, and compares the bytes removed, EAX and the preserved registers
// with a table. The HostBytes test patterns the records, takes snapshots, runs set-up, steps and
// write-back in that order, then compares chosen byte ranges. Snapshots must follow the last host
// write to a compared range and precede the library calls they guard.
extern "C" int32_t AbiCall(const void* Fn, int32_t NArgs, const uint32_t* Args, int32_t Skew, uint32_t* ResultEax,
                           int32_t* Preserved);

namespace {

// ---------------------------------------------------------------------------
// A small reader for the dynamic symbol table and the NEEDED entries of an
// ELF32 little-endian shared object.

struct DynamicInfo {
    // Keyed by name alone, so a name that occurs twice keeps only the type of its later entry.
    std::map<std::string, unsigned> Defined;  // defined global/weak dynamic symbols and their STT_ type
    std::vector<std::string> Needed;
    // Empty on success. After a failure the other two members may be partly filled, so callers
    // check this first.
    std::string Error;
};

// Owns the file's bytes and checks each offset against their size, since the offsets come from the
// file itself.
class ElfFile {
public:
    explicit ElfFile(std::vector<uint8_t> Bytes) : B(std::move(Bytes)) {}

    // Copies with memcpy, so Off needs no alignment; T must be a plain structure laid out as in
    // the file.
    template <typename T>
    bool Read(size_t Off, T& Out) const
    {
        // Off is compared first so that the subtraction cannot wrap. With 100 bytes and Off 96, a
        // 16-byte symbol finds only 4 left and is refused.
        if (Off > B.size() || sizeof(T) > B.size() - Off) return false;
        std::memcpy(&Out, &B[Off], sizeof(T));
        return true;
    }

    // The NUL-terminated text at Off of a string table section, or false
    // when it runs past the section.
    bool Text(const Elf32_Shdr& Table, size_t Off, std::string& Out) const
    {
        // Off must lie inside the table and the whole table inside the file; together these keep
        // the index below within B.
        if (Off >= Table.sh_size || Table.sh_offset > B.size() || Table.sh_size > B.size() - Table.sh_offset)
            return false;
        const char* Start = reinterpret_cast<const char*>(&B[Table.sh_offset + Off]);
        const size_t Room = Table.sh_size - Off;
        const size_t Len = strnlen(Start, Room);
        // No NUL was found before the section's end. In a 10-byte table, Off 6 leaves room for 4
        // bytes, so a name of at most 3 characters.
        if (Len == Room) return false;
        Out.assign(Start, Len);
        return true;
    }

private:
    std::vector<uint8_t> B;
};

// Works from the section headers, not the program headers, so a library stripped of them yields an
// error. Stops at the first problem and returns it in Error.
DynamicInfo ReadDynamicInfo(const std::string& Path)
{
    DynamicInfo Info;
    std::ifstream In(Path, std::ios::binary);
    if (!In) {
        Info.Error = "cannot open " + Path;
        return Info;
    }
    // The extra parentheses around the first iterator keep this from being parsed as the
    // declaration of a function named F.
    const ElfFile F(std::vector<uint8_t>((std::istreambuf_iterator<char>(In)), std::istreambuf_iterator<char>()));

    Elf32_Ehdr H;
    if (!F.Read(0, H) || std::memcmp(H.e_ident, ELFMAG, SELFMAG) != 0) {
        Info.Error = "not an ELF file";
        return Info;
    }
    // The Elf32 structures are copied in as they stand, so class and byte order must be settled
    // before any later field is used.
    if (H.e_ident[EI_CLASS] != ELFCLASS32 || H.e_ident[EI_DATA] != ELFDATA2LSB || H.e_machine != EM_386 ||
        H.e_type != ET_DYN) {
        Info.Error = "not a little-endian ELF32 i386 shared object";
        return Info;
    }
    // The loop below steps by sizeof(Elf32_Shdr), which is right only if the file's own entry size
    // is the same.
    if (H.e_shentsize != sizeof(Elf32_Shdr) || H.e_shnum == 0) {
        Info.Error = "no usable section headers";
        return Info;
    }
    std::vector<Elf32_Shdr> Sections(H.e_shnum);
    for (size_t i = 0; i < Sections.size(); ++i)
        if (!F.Read(H.e_shoff + i * sizeof(Elf32_Shdr), Sections[i])) {
            Info.Error = "section header " + std::to_string(i) + " runs past the file";
            return Info;
        }

    bool SawDynsym = false, SawDynamic = false;
    for (const Elf32_Shdr& S : Sections) {
        if (S.sh_type != SHT_DYNSYM && S.sh_type != SHT_DYNAMIC) continue;
        // For both section types sh_link is the index of the string table that holds their names;
        // it is checked before it is used as an index.
        if (S.sh_link >= Sections.size()) {
            Info.Error = "section links to a missing string table";
            return Info;
        }
        const Elf32_Shdr& Strings = Sections[S.sh_link];
        if (S.sh_type == SHT_DYNSYM) {
            SawDynsym = true;
            if (S.sh_entsize != sizeof(Elf32_Sym)) {
                Info.Error = "unexpected .dynsym entry size";
                return Info;
            }
            // Entry 0 of an ELF symbol table is the reserved null symbol, so counting starts at 1.
            for (size_t i = 1; i < S.sh_size / sizeof(Elf32_Sym); ++i) {
                Elf32_Sym Sym;
                std::string Name;
                if (!F.Read(S.sh_offset + i * sizeof(Elf32_Sym), Sym) || !F.Text(Strings, Sym.st_name, Name)) {
                    Info.Error = "dynamic symbol " + std::to_string(i) + " unreadable";
                    return Info;
                }
                const unsigned Bind = ELF32_ST_BIND(Sym.st_info);
                const unsigned Vis = ELF32_ST_VISIBILITY(Sym.st_other);
                // An undefined symbol is an import, not an export. Its name has been read by now,
                // so an unreadable import is an error too.
                if (Sym.st_shndx == SHN_UNDEF) continue;
                // Local symbols cannot be bound from other modules; unique ones can, so they count
                // as exports.
                if (Bind != STB_GLOBAL && Bind != STB_WEAK && Bind != STB_GNU_UNIQUE) continue;
                // Hidden and internal symbols cannot be reached from outside, whatever their
                // binding.
                if (Vis != STV_DEFAULT && Vis != STV_PROTECTED) continue;
                Info.Defined[Name] = ELF32_ST_TYPE(Sym.st_info);
            }
        } else {
            SawDynamic = true;
            for (size_t i = 0; i < S.sh_size / sizeof(Elf32_Dyn); ++i) {
                Elf32_Dyn D;
                if (!F.Read(S.sh_offset + i * sizeof(Elf32_Dyn), D)) {
                    Info.Error = "dynamic entry unreadable";
                    return Info;
                }
                // DT_NULL ends the array; entries after it are spare room and carry no meaning.
                if (D.d_tag == DT_NULL) break;
                if (D.d_tag != DT_NEEDED) continue;
                std::string Name;
                if (!F.Text(Strings, D.d_un.d_val, Name)) {
                    Info.Error = "NEEDED name unreadable";
                    return Info;
                }
                Info.Needed.push_back(Name);
            }
        }
    }
    // Without this check a file lacking .dynamic would show an empty Needed list, and the
    // dependency test would pass having examined nothing.
    if (!SawDynsym || !SawDynamic) Info.Error = "no .dynsym or no .dynamic section";
    return Info;
}

// Comparing whole maps catches a lost entry, an extra export and a name that is exported as data
// instead of a function.
TEST(LibraryImage, ExportsExactlyTheFiveEntryPoints)
{
    const DynamicInfo Info = ReadDynamicInfo(TESSORA_LIBRARY_PATH);
    ASSERT_EQ(Info.Error, "");
    const std::map<std::string, unsigned> Expected = {{"PluginNameQV7", STT_FUNC},
                                                      {"PluginRgstQV7", STT_FUNC},
                                                      {"PluginExecQV71", STT_FUNC},
                                                      {"PluginExecQV72", STT_FUNC},
                                                      {"PluginExecQV73", STT_FUNC}};
    EXPECT_EQ(Info.Defined, Expected);
}

TEST(LibraryImage, NeedsOnlyLibcAndLibm)
{
#if defined(TESSORA_SANITIZE) && TESSORA_SANITIZE
    GTEST_SKIP() << "the sanitizer build needs the sanitizers' run-time libraries";
#endif
    const DynamicInfo Info = ReadDynamicInfo(TESSORA_LIBRARY_PATH);
    ASSERT_EQ(Info.Error, "");
    const std::set<std::string> Allowed = {"libc.so.6", "libm.so.6"};
    // Sets an upper bound only: a library that needs just one of the two, or neither, passes as
    // well.
    for (const std::string& N : Info.Needed) EXPECT_EQ(Allowed.count(N), 1u) << "needs " << N;
}

// ---------------------------------------------------------------------------
// Calls through the raw stdcall layout.

using EntryAbi = LibraryTest;
using HostBytes = LibraryTest;

// Loses nothing only where pointers have 32 bits, as in the i386 build that these tests are for.
uint32_t Word(const void* P) { return uint32_t(reinterpret_cast<uintptr_t>(P)); }

// Brings entry pointers of different signatures to one type, so that they fit in one table and can
// be compared with each other.
template <typename F>
const void* Entry(F Fn)
{
    return reinterpret_cast<const void*>(Fn);
}

TEST_F(EntryAbi, EachEntryRemovesItsArgumentsAndPreservesRegisters)
{
    const HostRecord<TParamRec> P = HostNewParam();
    const HostRecord<TCSRec> CS = HostNewSurface();
    ASSERT_TRUE(P && CS);
    P->SheetZ = 0.25;
    CS->Kind = 255;  // no index map: the write-back before set-up does nothing

    const char16_t *Kind = nullptr, *Ident = nullptr, *Token = nullptr, *Name = nullptr;
    int32_t Zero = -1;
    double Date = -1;
    // The entry receives the address of this variable, so the argument itself is valid and only
    // the path in it is null.
    const char16_t* NullPath = nullptr;
    TPDAr Empty = nullptr;
    const uint32_t Unread = 0xDEADBEEF;

    struct Case {
        const char* Name;
        const void* Fn;
        std::vector<uint32_t> Args;
        // Bytes the callee must take off the stack, 4 for each argument word: three arguments make
        // 12.
        int32_t Removed;
    };
    // In this order every call is valid whatever the entries do: the
    // write-back meets an unknown kind, the step an empty array.
    const Case Cases[] = {
        {"PluginNameQV7", Entry(Lib.PluginNameQV7), {}, 0},
        {"PluginRgstQV7",
         Entry(Lib.PluginRgstQV7),
         {Word(&Kind), Word(&Ident), Word(&Token), Word(&Name), Word(&Zero), Word(&Date)},
         24},
        {"PluginExecQV73", Entry(Lib.PluginExecQV73), {Word(CS.get()), Word(&Empty)}, 8},
        {"PluginExecQV71", Entry(Lib.PluginExecQV71), {Word(&NullPath), Word(CS.get()), Unread, Word(P.get())}, 16},
        {"PluginExecQV72", Entry(Lib.PluginExecQV72), {Unread, Word(&Empty), Word(P.get())}, 12},
    };

    // Skew 0 is the 16-byte alignment of this platform's convention; the
    // others are hosts that keep only the 4 bytes that stdcall promises.
    for (const int32_t Skew : {0, 4, 8, 12})
        for (const Case& C : Cases) {
            SCOPED_TRACE(std::string(C.Name) + ", stack skew " + std::to_string(Skew));
            // The set-up call of the previous skew round may have given CS a known kind; without
            // this reset the write-back could meet it with an empty array.
            if (C.Fn == Entry(Lib.PluginExecQV73)) CS->Kind = 255;
            // Neither start value can pass for a good result: EAX begins non-zero, and Preserved
            // begins at something other than 1.
            uint32_t Eax = 0xCCCCCCCC;
            int32_t Preserved = -1;
            const int32_t Removed = AbiCall(C.Fn, int32_t(C.Args.size()), C.Args.data(), Skew, &Eax, &Preserved);
            EXPECT_EQ(Removed, C.Removed);
            EXPECT_EQ(Preserved, 1) << "EBX, ESI, EDI or EBP changed";
            if (C.Fn == Entry(Lib.PluginRgstQV7)) {
                // A callee that cleared only AL would leave the upper 24 bits as they were, so the
                // full word is compared.
                EXPECT_EQ(Eax, 0u) << "false must fill the whole of EAX";
            }
            if (C.Fn == Entry(Lib.PluginNameQV7)) {
                EXPECT_NE(Eax, 0u);
                // A second, ordinary call must return the same address, which rules out a fresh
                // buffer for each call.
                EXPECT_EQ(Eax, Word(Lib.PluginNameQV7())) << "EAX must carry the static text";
            }
        }
}

// ---------------------------------------------------------------------------
// Bytes that only the host may write.

struct ByteRange {
    const char* Name;
    // Offsets from the start of the block; a range of 0x45 to 0x47 covers three bytes.
    size_t From, To;  // inclusive
};

// Reports the first byte of each range that differs from the snapshot.
void ExpectRangesUnchanged(const void* Now, const std::vector<uint8_t>& Before, const std::vector<ByteRange>& Ranges)
{
    const uint8_t* N = static_cast<const uint8_t*>(Now);
    for (const ByteRange& R : Ranges) {
        // Keeps the reads within the snapshot. A failure here returns from this helper only, and
        // the calling test goes on.
        ASSERT_LT(R.To, Before.size()) << R.Name;
        for (size_t o = R.From; o <= R.To; ++o)
            if (N[o] != Before[o]) {
                ADD_FAILURE() << R.Name << ": byte 0x" << std::hex << o << " was 0x" << int(Before[o]) << ", now 0x"
                              << int(N[o]);
                // One report per range is enough; the remaining ranges are still compared.
                break;
            }
    }
}

TEST_F(HostBytes, PaddingReservedAreasAndFrontBytesSurviveSetUpStepsAndWriteBack)
{
    const HostRecord<TParamRec> P = HostNewParam();
    const HostRecord<TCSRec> CS = HostNewSurface();
    ASSERT_TRUE(P && CS);

    // Every byte of both records patterned; the pattern read as doubles is a
    // tiny negative number, so the height field is a valid, flat relief.
    std::memset(P.get(), 0xA5, sizeof(TParamRec));
    // The pattern would otherwise stand in the text slot as a wild pointer.
    P->ParamText = nullptr;
    const uint64_t SheetZBits = 0x3FD123456789ABCDull;  // about 0.268, eight distinct bytes
    // Written before the snapshot P0, so these eight bytes are what the range check on SheetZ
    // expects at the end.
    std::memcpy(&P->SheetZ, &SheetZBits, sizeof SheetZBits);
    std::memset(CS.get(), 0x5A, sizeof(TCSRec));
    const uint8_t* PBytes = reinterpret_cast<const uint8_t*>(P.get());
    const uint8_t* CSBytes = reinterpret_cast<const uint8_t*>(CS.get());
    const std::vector<uint8_t> P0(PBytes, PBytes + sizeof(TParamRec));
    const std::vector<uint8_t> CS0(CSBytes, CSBytes + sizeof(TCSRec));

    // No settings can be read from this path, yet set-up still has to lay out a grid, as the
    // assertion below demands.
    HostSetUp(Lib, HostUtf16("/nonexistent-tessora-dir/missing.ini"), *CS, *P, nullptr, 0xDEADBEEF);
    // Untouched counts would still read 0x5A5A5A5A, about 1.5 billion, and building particles from
    // them would be hopeless. The test therefore stops unless one of the three known grids is
    // there.
    const bool GridLaidOut = (CS->CountI == 33 && CS->CountJ == 33) || (CS->CountI == 65 && CS->CountJ == 17) ||
                             (CS->CountI == 17 && CS->CountJ == 65);
    ASSERT_TRUE(GridLaidOut) << "set-up laid out " << CS->CountI << " x " << CS->CountJ;

    const size_t FrontBytes = 16;
    HostParticles H;
    HostBuildSheet(*CS, H, FrontBytes);
    ASSERT_GT(H.Count, 0);
    uint8_t* Block = reinterpret_cast<uint8_t*>(H.Block.data());
    for (size_t o = 0; o < FrontBytes; ++o) Block[o] = uint8_t(0xC0 + o);
    // A few particles below the relief, some locked by the host (any
    // non-zero byte), so the contact pass and the locked branch run too.
    for (int32_t k = 0; k < H.Count; ++k) {
        TPDRec& R = H.Ar[k];
        R.Pad61[0] = 0x97;
        R.Pad61[1] = 0x98;
        R.Pad61[2] = 0x99;
        // Particles 3, 10, 17 and so on go below the relief. Lock goes to 5 (value 1), 16 (255)
        // and 27 (1); particle 38 meets both conditions, so it is low and locked with 255.
        if (k % 7 == 3) R.Pos.z = -0.5;
        if (k % 11 == 5) R.Lock = uint8_t(k % 2 ? 1 : 255);
    }
    // Covers the 16 patterned bytes plus the 4-byte length word that sits between them and the
    // first particle.
    const std::vector<uint8_t> Front0(Block, Block + FrontBytes + 4);
    const std::vector<TPDLink> Links0 = H.Links;
    // Count and pointer of each particle's spring list; the step gets the particles writable, so
    // both could be altered.
    std::vector<std::pair<int32_t, TPDLink*>> Lists0;
    for (int32_t k = 0; k < H.Count; ++k) Lists0.emplace_back(H.Ar[k].LinkCount, H.Ar[k].Links);
    const TPDAr Ar0 = H.Ar;

    // Every integration method, with the touch lock on and off; then the
    // write-back into the laid-out plane.
    for (const int32_t Method : {0, 1, 2})
        for (const uint8_t TouchLock : {uint8_t(1), uint8_t(0)}) {
            // Neither field lies in a compared range, so the host may change them after the
            // snapshot. The particles are not rebuilt: all 12 steps run on from one another.
            P->ClothMethod = Method;
            P->SheetTouchLock = TouchLock;
            for (int s = 0; s < 2; ++s) Lib.PluginExecQV72(0xDEADBEEF, &H.Ar, P.get());
        }
    Lib.PluginExecQV73(CS.get(), &H.Ar);

    // Only bytes the library must leave alone are listed; set-up may rewrite other fields, so
    // whole records are not compared.
    ExpectRangesUnchanged(P.get(), P0,
                          {{"TParamRec padding", 0x45, 0x47}, {"TParamRec SheetZ", 0x3FD064, 0x3FD06B}});
    ExpectRangesUnchanged(CS.get(), CS0,
                          {{"TCSRec padding", 0x1, 0x3},
                           {"TCSRec reserved at 0xC", 0xC, 0x1AF},
                           {"TCSRec reserved at 0x1831C8", 0x1831C8, 0x3061DF}});
    ExpectRangesUnchanged(Block, Front0, {{"bytes in front of the array, length word included", 0, FrontBytes + 3}});

    // The entries get the address of H.Ar, so they could replace the pointer as well as the
    // particles behind it.
    EXPECT_EQ(H.Ar, Ar0) << "the host's array variable was written";
    EXPECT_EQ(std::memcmp(H.Links.data(), Links0.data(), Links0.size() * sizeof(TPDLink)), 0) << "a spring changed";
    const uint8_t Pad[3] = {0x97, 0x98, 0x99};
    for (int32_t k = 0; k < H.Count; ++k) {
        const TPDRec& R = H.Ar[k];
        if (R.LinkCount == Lists0[k].first && R.Links == Lists0[k].second && std::memcmp(R.Pad61, Pad, 3) == 0)
            continue;
        ADD_FAILURE() << "particle " << k << ": LinkCount " << R.LinkCount << " (was " << Lists0[k].first
                      << "), Links " << static_cast<const void*>(R.Links) << " (was "
                      << static_cast<const void*>(Lists0[k].second) << "), padding " << std::hex << int(R.Pad61[0])
                      << " " << int(R.Pad61[1]) << " " << int(R.Pad61[2]);
        // Stops at the first damaged particle, since one stray write pattern would otherwise fill
        // the log with over a thousand reports.
        break;
    }
}

}  // namespace
