// Lay-out of the flat sheet grid: directly through SheetLayout with the
// settings filled in by hand, and through the set-up entry with settings
// files.
#include <gtest/gtest.h>

#include <sys/file.h>

#include <climits>
#include <cmath>

#include "plugin/RegLoad.h"
#include "plugin/SheetLayout.h"
#include "plugin/uPluginDef.h"
#include "support/Assertions.h"
#include "support/LibraryTest.h"
#include "support/Locks.h"
#include "support/RecordPatterns.h"
#include "support/TempDir.h"

namespace {

// A grid whose coordinates are exact: x(i) = X0 - i * DX, y(j) = Y0 - j * DY.
struct GridSpec {
    int32_t CI, CJ;
    double X0, DX, Y0, DY;
};

const GridSpec kDefaultGrid = {33, 33, 0.9921875, 0.06201171875, 0.9921875, 0.06201171875};

::testing::AssertionResult GridIs(const TCSRec& CS, const GridSpec& G, uint64_t ZBits)
{
    if (CS.Kind != CS_PLANE) return ::testing::AssertionFailure() << "Kind " << int(CS.Kind);
    if (CS.CountI != G.CI || CS.CountJ != G.CJ)
        return ::testing::AssertionFailure() << "counts " << CS.CountI << " x " << CS.CountJ;
    for (int32_t j = 0; j < G.CJ; ++j)
        for (int32_t i = 0; i < G.CI; ++i) {
            const TDbl3D& V = CS.Vertex[i][j];
            const double X = G.X0 - i * G.DX, Y = G.Y0 - j * G.DY;
            if (V.x != X || V.y != Y || Bits(V.z) != ZBits)
                return ::testing::AssertionFailure()
                       << "Vertex[" << i << "][" << j << "] = (" << V.x << ", " << V.y << ", " << std::hex
                       << Bits(V.z) << std::dec << "), want (" << X << ", " << Y << ", " << std::hex << ZBits << ")";
            if (CS.FlagA[i][j] != 0 || CS.FlagB[i][j] != 0)
                return ::testing::AssertionFailure() << "flags at [" << i << "][" << j << "] not cleared";
        }
    return ::testing::AssertionSuccess();
}

struct LayoutCase {
    const char* Name;
    int32_t Type;
    double ScaleW, ScaleH, OffsetX, OffsetY;
    uint64_t ZBits;
    GridSpec Want;
};
// Cases show by name in test listings.
void PrintTo(const LayoutCase& C, std::ostream* Os) { *Os << C.Name; }

// Each case lays z from another bit pattern: signalling and quiet NaNs with
// payloads, an infinity, a negative zero, a subnormal.
const LayoutCase kLayoutCases[] = {
    {"Default", 0, 1, 1, 0, 0, 0x7FF0000000000123ull, kDefaultGrid},
    {"Type1Wide", 1, 1, 1, 0, 0, 0xFFF8000000ABCDEFull, {65, 17, 0.9921875, 0.031005859375, 0.9921875, 0.1240234375}},
    {"Type2Tall", 2, 1, 1, 0, 0, 0x7FF0000000000000ull, {17, 65, 0.9921875, 0.1240234375, 0.9921875, 0.031005859375}},
    {"Type3", 3, 1, 1, 0, 0, 0x8000000000000000ull, kDefaultGrid},
    {"TypeMinus1", -1, 1, 1, 0, 0, 0x0000000000000001ull, kDefaultGrid},
    {"TypeLowest", INT32_MIN, 1, 1, 0, 0, 0x3FE0000000000000ull, kDefaultGrid},
    {"OffsetX1", 0, 1, 1, 1, 0, 0x3FF0000000000000ull, {33, 33, 1.984375, 0.06201171875, 0.9921875, 0.06201171875}},
    {"ScaleW0", 0, 0, 1, 0.5, 0, 0x3FF0000000000000ull, {33, 33, 0.49609375, 0, 0.9921875, 0.06201171875}},
    {"ScaleHNegative", 0, 1, -1, 0, 0, 0x3FF0000000000000ull, {33, 33, 0.9921875, 0.06201171875, -0.9921875, -0.06201171875}},
    {"TallScaledOffset", 2, 0.5, 2, -0.25, 0.125, 0xC000000000000000ull,
     {17, 65, 0.248046875, 0.06201171875, 2.1083984375, 0.06201171875}},
};

class SheetLayoutCases : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(SheetLayoutCases, WritesTheRectangleAndNothingElse)
{
    const LayoutCase& C = GetParam();
    const HostRecord<TParamRec> P = NewPatternParam(0x11);
    P->SheetType = C.Type;
    P->SheetScaleW = C.ScaleW;
    P->SheetScaleH = C.ScaleH;
    P->SheetOffsetX = C.OffsetX;
    P->SheetOffsetY = C.OffsetY;
    std::memcpy(&P->SheetZ, &C.ZBits, 8);
    const HostRecord<TCSRec> CS = NewPatternCS(0x5A);
    const std::vector<uint8_t> Before = Snapshot(CS.get(), sizeof(TCSRec));
    const std::vector<uint8_t> ParamBefore = Snapshot(P.get(), sizeof(TParamRec));

    SheetLayout(*CS, *P);

    EXPECT_TRUE(GridIs(*CS, C.Want, C.ZBits));
    EXPECT_TRUE(OnlyRectangleChanged(Before, *CS, C.Want.CI, C.Want.CJ));
    EXPECT_TRUE(SameBytes(ParamBefore.data(), reinterpret_cast<const uint8_t*>(P.get()), sizeof(TParamRec)));
}

INSTANTIATE_TEST_SUITE_P(Settings, SheetLayoutCases, ::testing::ValuesIn(kLayoutCases),
                         [](const ::testing::TestParamInfo<LayoutCase>& I) { return I.param.Name; });

// Settings whose grid is not exact: each named value is rounded to double
// once, the formulas in between carried in extended precision.  The pinned
// values come from exact rational arithmetic rounded at those points; the
// same formulas in double arithmetic miss every one of them by an ulp.
TEST(SheetLayout, RoundsOnlyTheNamedValues)
{
    const HostRecord<TParamRec> P = NewPatternParam(0x22);
    P->SheetType = 1;
    P->SheetScaleW = 0.1;
    P->SheetScaleH = 0.7;
    P->SheetOffsetX = 0.3;
    P->SheetOffsetY = -0.45;
    P->SheetZ = 0.0;
    const HostRecord<TCSRec> CS = NewPatternCS(0x33);
    SheetLayout(*CS, *P);

    ASSERT_EQ(CS->CountI, 65);
    ASSERT_EQ(CS->CountJ, 17);
    const struct { int32_t Index; double Want; } Xs[] = {
        {0, 0x1.9666666666667p-2}, {2, 0x1.900cccccccccdp-2}, {3, 0x1.8ce0000000001p-2},
        {14, 0x1.69f3333333334p-2}, {49, 0x1.f5a6666666667p-3}, {64, 0x1.9666666666667p-3},
    };
    for (const auto& X : Xs)
        for (int32_t j = 0; j < 17; ++j) EXPECT_EQ(CS->Vertex[X.Index][j].x, X.Want) << "i " << X.Index << " j " << j;
    const struct { int32_t Index; double Want; } Ys[] = {
        {0, 0x1.fbfffffffffffp-3}, {1, 0x1.4a33333333333p-3}, {3, -0x1.9666666666665p-7}, {16, -0x1.2419999999999p+0},
    };
    for (const auto& Y : Ys)
        for (int32_t i = 0; i < 65; ++i) EXPECT_EQ(CS->Vertex[i][Y.Index].y, Y.Want) << "j " << Y.Index << " i " << i;
}

// Through the entry: the settings come from the file (defaults where it is
// missing), the grid is laid from them.
struct EntryCase {
    const char* Name;
    const char* Ini;  // null: no such file
    GridSpec Want;
};
// Cases show by name in test listings.
void PrintTo(const EntryCase& C, std::ostream* Os) { *Os << C.Name; }

const EntryCase kEntryCases[] = {
    {"MissingFileGivesDefaults", nullptr, kDefaultGrid},
    {"Type1", "[Setup]\nSheetType=1\n", {65, 17, 0.9921875, 0.031005859375, 0.9921875, 0.1240234375}},
    {"Type2", "[Setup]\nSheetType=2\n", {17, 65, 0.9921875, 0.1240234375, 0.9921875, 0.031005859375}},
    {"MirroredAndShifted", "[Setup]\nSheetScaleH=-1\nSheetOffsetX=1\n",
     {33, 33, 1.984375, 0.06201171875, -0.9921875, -0.06201171875}},
};

class SetupEntryCases : public LibraryTest, public ::testing::WithParamInterface<EntryCase> {};

TEST_P(SetupEntryCases, LaysTheGridFromTheSettings)
{
    const EntryCase& C = GetParam();
    const TempDir Dir;
    const std::string Path =
        C.Ini ? Dir.Write("s.ini", C.Ini) : ::testing::TempDir() + "tessora_no_such_settings.ini";
    const HostRecord<TParamRec> P = NewPatternParam(0x44);
    const uint64_t Z = 0x7FF00000DEADBEEFull;
    std::memcpy(&P->SheetZ, &Z, 8);
    const HostRecord<TCSRec> CS = NewPatternCS(0x66);
    const std::vector<uint8_t> Before = Snapshot(CS.get(), sizeof(TCSRec));

    HostSetUp(Lib, HostUtf16(Path), *CS, *P, nullptr, 0xDEADBEEFu);

    EXPECT_TRUE(GridIs(*CS, C.Want, Z));
    EXPECT_TRUE(OnlyRectangleChanged(Before, *CS, C.Want.CI, C.Want.CJ));
    EXPECT_EQ(Bits(P->SheetZ), Z);
}

INSTANTIATE_TEST_SUITE_P(Files, SetupEntryCases, ::testing::ValuesIn(kEntryCases),
                         [](const ::testing::TestParamInfo<EntryCase>& I) { return I.param.Name; });

using SetupEntry = LibraryTest;

TEST_F(SetupEntry, NullPathSlotGivesTheDefaultGrid)
{
    const HostRecord<TParamRec> P = NewPatternParam(0x45);
    P->SheetZ = 0.25;
    const HostRecord<TCSRec> CS = NewPatternCS(0x67);
    const std::vector<uint8_t> Before = Snapshot(CS.get(), sizeof(TCSRec));
    // The slot itself holds null, which no path text can give.
    const char16_t* Slot = nullptr;
    Lib.PluginExecQV71(&Slot, CS.get(), 0, P.get());
    EXPECT_TRUE(GridIs(*CS, kDefaultGrid, Bits(0.25)));
    EXPECT_TRUE(OnlyRectangleChanged(Before, *CS, 33, 33));
}

// A later set-up rebuilds both tables from the heights of that moment and
// rewrites only its own, smaller rectangle.
TEST_F(SetupEntry, SecondSetUpRewritesTablesAndOnlyItsRectangle)
{
    const TempDir Dir;
    const std::string Wide = Dir.Write("wide.ini", "[Setup]\nSheetType=1\n");
    const HostRecord<TParamRec> P = NewPatternParam(0x46);
    for (auto& Row : P->SheetHeight)
        for (double& H : Row) H = 0.0;
    P->SheetZ = 0.5;
    const HostRecord<TCSRec> CS = NewPatternCS(0x68);
    HostSetUp(Lib, HostUtf16(Wide), *CS, *P, nullptr, 0xDEADBEEFu);
    ASSERT_EQ(CS->CountI, 65);
    ASSERT_EQ(P->SheetNormal[100][100].z, 1.0);
    const std::vector<uint8_t> AfterFirst = Snapshot(CS.get(), sizeof(TCSRec));

    // Heights rising by 1/64 per sample along y; garbage in the quaternions.
    for (int x = 0; x < 256; ++x)
        for (int y = 0; y < 256; ++y) P->SheetHeight[x][y] = y / 64.0;
    FillPattern(P->SheetQuat, sizeof P->SheetQuat, 0x99);
    P->SheetZ = -2.0;
    HostSetUp(Lib, HostUtf16(::testing::TempDir() + "tessora_no_such_settings.ini"), *CS, *P, nullptr, 0xDEADBEEFu);

    EXPECT_TRUE(GridIs(*CS, kDefaultGrid, Bits(-2.0)));
    EXPECT_TRUE(OnlyRectangleChanged(AfterFirst, *CS, 33, 33));
    const double L = std::sqrt(1.0 / 4096 + 4.0 / 65025);
    int Wrong = 0;
    for (int x = 0; x < 255; ++x)
        for (int y = 0; y < 255; ++y) {
            const TDbl3D& N = P->SheetNormal[x][y];
            if (std::fabs(N.x) > 1e-13 || std::fabs(N.y + (1.0 / 64) / L) > 1e-13 || std::fabs(N.z - (2.0 / 255) / L) > 1e-13)
                ++Wrong;
        }
    EXPECT_EQ(Wrong, 0) << "cells without the ramp's normal";
    const std::vector<uint8_t> Zero(sizeof P->SheetQuat, 0);
    EXPECT_TRUE(SameBytes(Zero.data(), reinterpret_cast<const uint8_t*>(P->SheetQuat), Zero.size()));
}

// Under locks: a settings file of SheetType 1 whose row 0 is all 200.
std::string LockedIni()
{
    std::string Ini = "[Setup]\nSheetType=1\nHeight0=";
    for (int x = 0; x < 256; ++x) Ini += (x ? ",200" : "200");
    return Ini + "\n";
}

// Set-up with the records snapshotted before: whether it stopped (surface
// and relief tables as they were, no height row written, the settings at
// their defaults) or read the file and laid out its grid.
class SetupUnderLocks : public LibraryTest {
protected:
    HostRecord<TParamRec> P = NewPatternParam(0x47);
    HostRecord<TCSRec> CS = NewPatternCS(0x69);
    std::vector<uint8_t> ParamBefore, CSBefore;

    void SetUpSheetSnapshotted(const std::string& Path)
    {
        P->SheetZ = 0.0;
        ParamBefore = Snapshot(P.get(), sizeof(TParamRec));
        CSBefore = Snapshot(CS.get(), sizeof(TCSRec));
        HostSetUp(Lib, HostUtf16(Path), *CS, *P, nullptr, 0xDEADBEEFu);
    }

    ::testing::AssertionResult Stopped() const
    {
        const uint8_t* Now = reinterpret_cast<const uint8_t*>(P.get());
        const size_t Tables = offsetof(TParamRec, SheetHeight);
        if (auto R = SameBytes(CSBefore.data(), reinterpret_cast<const uint8_t*>(CS.get()), sizeof(TCSRec)); !R)
            return R << " (surface written)";
        if (auto R = SameBytes(ParamBefore.data() + Tables, Now + Tables, sizeof(TParamRec) - Tables); !R)
            return R << " (past the settings: height field or relief tables written)";
        std::vector<uint8_t> Defaults = ParamBefore;
        ParamDefault(*reinterpret_cast<TParamRec*>(Defaults.data()));
        if (auto R = SameBytes(Defaults.data(), Now, Tables); !R) return R << " (settings not the defaults)";
        return ::testing::AssertionSuccess();
    }

    ::testing::AssertionResult Read() const
    {
        if (CS->CountI != 65 || CS->CountJ != 17)
            return ::testing::AssertionFailure() << "grid " << CS->CountI << " x " << CS->CountJ << ", not the file's";
        for (int x = 0; x < 256; ++x)
            if (P->SheetHeight[x][0] != 145.0 / 255.0)
                return ::testing::AssertionFailure() << "row 0 not read from the file at x " << x;
        return ::testing::AssertionSuccess();
    }
};

// Another process's lock of each kind: a writer's stops set-up, a reader's
// does not.
class SetupUnderOthersLock : public SetupUnderLocks, public ::testing::WithParamInterface<TLockKindInfo> {};

TEST_P(SetupUnderOthersLock, WriteLockStopsSetUpReadLockDoesNot)
{
    const TLockKindInfo& K = GetParam();
    const TempDir Dir;
    const std::string File = Dir.Write("locked.ini", LockedIni());
    {
        TLockedInChild Lock(File, K.Kind);
        ASSERT_TRUE(Lock.Locked) << "could not lock " << File << " in a child process";
        SetUpSheetSnapshotted(File);
    }
    if (K.Write)
        EXPECT_TRUE(Stopped());
    else
        EXPECT_TRUE(Read());
}

INSTANTIATE_TEST_SUITE_P(Kinds, SetupUnderOthersLock, ::testing::ValuesIn(kLockKinds),
                         [](const ::testing::TestParamInfo<TLockKindInfo>& I) { return I.param.Name; });

// The host process's own record locks on the file, which closing any
// descriptor of it would drop: set-up reads through the host's descriptor,
// leaves its offset and its locks as they were, and still sees another
// process's write lock.
struct OwnLockCase {
    const char* Name;
    TLockKind Kind;    // the host's lock, RecordRead, RecordWrite or Lockf
    int OpenMode;      // of the host's descriptor that holds it
    off_t Length;      // of the lock from byte 0; 0: the whole file
    bool SecondReader; // the host has another, read-only descriptor
    int Other;         // index into kLockKinds of another process's lock, or -1
    bool Reads;
};
// Cases show by name in test listings.
void PrintTo(const OwnLockCase& C, std::ostream* Os) { *Os << C.Name; }

constexpr int kFlockExclusive = 1, kRecordRead = 2, kRecordWrite = 3;

const OwnLockCase kOwnLockCases[] = {
    {"RecordRead", TLockKind::RecordRead, O_RDONLY, 0, false, -1, true},
    {"RecordWrite", TLockKind::RecordWrite, O_RDWR, 0, false, -1, true},
    {"Lockf", TLockKind::Lockf, O_RDWR, 0, false, -1, true},
    {"LockfWriteOnlyStops", TLockKind::Lockf, O_WRONLY, 0, false, -1, false},
    {"LockfWriteOnlyReadsThroughAnother", TLockKind::Lockf, O_WRONLY, 0, true, -1, true},
    {"AndOthersFlockStops", TLockKind::RecordRead, O_RDONLY, 0, false, kFlockExclusive, false},
    {"AndOthersRecordWriteStops", TLockKind::RecordRead, O_RDONLY, 10, false, kRecordWrite, false},
    {"AndOthersRecordRead", TLockKind::RecordWrite, O_RDWR, 10, false, kRecordRead, true},
};

class SetupUnderOwnLock : public SetupUnderLocks, public ::testing::WithParamInterface<OwnLockCase> {};

TEST_P(SetupUnderOwnLock, ReadsWithoutDisturbingTheHostsLocks)
{
    const OwnLockCase& C = GetParam();
    const TempDir Dir;
    const std::string File = Dir.Write("locked.ini", LockedIni());
    const int Fd = open(File.c_str(), C.OpenMode);
    ASSERT_GE(Fd, 0);
    ASSERT_TRUE(TakeLock(Fd, C.Kind, 0, C.Length));
    const int Reader = C.SecondReader ? open(File.c_str(), O_RDONLY) : -1;
    ASSERT_TRUE(!C.SecondReader || Reader >= 0);
    ASSERT_EQ(lseek(Fd, 7, SEEK_SET), 7);
    ASSERT_TRUE(Reader < 0 || lseek(Reader, 9, SEEK_SET) == 9);
    const short Type = C.Kind == TLockKind::RecordRead ? F_RDLCK : F_WRLCK;
    ASSERT_TRUE(RecordLockHeldHere(File, Type, 0, C.Length));
    {
        std::unique_ptr<TLockedInChild> Other;
        if (C.Other >= 0) {
            Other.reset(new TLockedInChild(File, kLockKinds[C.Other].Kind, 1000));
            ASSERT_TRUE(Other->Locked) << "could not lock " << File << " in a child process";
        }
        SetUpSheetSnapshotted(File);
    }
    if (C.Reads)
        EXPECT_TRUE(Read());
    else
        EXPECT_TRUE(Stopped());
    EXPECT_TRUE(RecordLockHeldHere(File, Type, 0, C.Length)) << "the host's lock is gone";
    EXPECT_EQ(lseek(Fd, 0, SEEK_CUR), 7);
    if (Reader >= 0) {
        EXPECT_EQ(lseek(Reader, 0, SEEK_CUR), 9);
        close(Reader);
    }
    close(Fd);
}

INSTANTIATE_TEST_SUITE_P(Cases, SetupUnderOwnLock, ::testing::ValuesIn(kOwnLockCases),
                         [](const ::testing::TestParamInfo<OwnLockCase>& I) { return I.param.Name; });

}  // namespace
