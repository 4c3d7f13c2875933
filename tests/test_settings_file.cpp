// Loading the settings file from the file system: what counts as no file,
// locks, permissions, and that the file is left exactly as it was.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "host/TessoraHost.h"
#include "rtl/SettingsFile.h"
#include "rtl/SettingsLock.h"
#include "support/Locks.h"
#include "support/TempDir.h"

namespace {

const char kContent[] = "[Setup]\nK=v\n";

class SettingsLoadFs : public testing::Test {
protected:
    TempDir Dir;
    std::string Good;
    void SetUp() override
    {
        ASSERT_FALSE(Dir.Path.empty());
        Good = Dir.Write("good.ini", kContent);
    }
};

TEST_F(SettingsLoadFs, ReadsARegularFileAndLinksToIt)
{
    ASSERT_EQ(symlink(Good.c_str(), Dir.File("link.ini").c_str()), 0);
    for (const std::string& p : {Good, Dir.File("link.ini")}) {
        TSettingsFile F;
        ASSERT_EQ(SettingsLoad(HostUtf16(p), F), TSettingsStatus::Loaded) << p;
        EXPECT_EQ(SettingsReadText(F, "Setup", "K"), "v") << p;
    }
}

TEST_F(SettingsLoadFs, PathGoesToTheSystemAsUtf8Unchanged)
{
    // A name outside the BMP arrives as a surrogate pair.
    const std::string name = Dir.Write("caf\xC3\xA9 \xF0\x9F\x98\x80.ini", kContent);
    TSettingsFile F;
    ASSERT_EQ(SettingsLoad(HostUtf16(name), F), TSettingsStatus::Loaded);
    EXPECT_EQ(SettingsReadText(F, "Setup", "K"), "v");

    // A relative path is the working directory's; nothing is expanded.
    char cwd[4096];
    ASSERT_TRUE(getcwd(cwd, sizeof cwd));
    ASSERT_EQ(chdir(Dir.Path.c_str()), 0);
    TSettingsFile R, T;
    const TSettingsStatus rs = SettingsLoad(u"good.ini", R);
    const TSettingsStatus ts = SettingsLoad(u"~/good.ini", T);
    ASSERT_EQ(chdir(cwd), 0);
    ASSERT_EQ(rs, TSettingsStatus::Loaded);
    EXPECT_EQ(SettingsReadText(R, "Setup", "K"), "v");
    EXPECT_EQ(ts, TSettingsStatus::Loaded);
    EXPECT_TRUE(T.Sections.empty());
}

TEST_F(SettingsLoadFs, AnythingButARegularFileIsNoFile)
{
    ASSERT_EQ(mkdir(Dir.File("dir.ini").c_str(), 0755), 0);
    ASSERT_EQ(symlink(Dir.File("nowhere").c_str(), Dir.File("dangling.ini").c_str()), 0);
    ASSERT_EQ(symlink("loop.ini", Dir.File("loop.ini").c_str()), 0);
    ASSERT_EQ(mkfifo(Dir.File("fifo.ini").c_str(), 0644), 0);
    const std::u16string good16 = HostUtf16(Good);
    const struct {
        const char* Name;
        std::u16string Path;
    } cases[] = {
        {"empty path", u""},
        {"missing file", HostUtf16(Dir.File("missing.ini"))},
        {"missing directory", HostUtf16(Dir.File("no/such.ini"))},
        {"file as directory", HostUtf16(Good + "/x.ini")},
        {"directory", HostUtf16(Dir.File("dir.ini"))},
        {"dangling link", HostUtf16(Dir.File("dangling.ini"))},
        {"link loop", HostUtf16(Dir.File("loop.ini"))},
        {"FIFO", HostUtf16(Dir.File("fifo.ini"))},  // would block if opened for reading
        {"endless device", u"/dev/zero"},
        {"name too long", HostUtf16(Dir.File(std::string(300, 'n') + ".ini"))},
        {"path too long", HostUtf16(Dir.Path + std::string(2600, '/') + std::string(2600, '/') + "good.ini")},
        {"unpaired surrogate", good16 + u"\xD800"},
        {"embedded NUL", good16 + std::u16string(1, u'\0') + u"x"},
    };
    for (const auto& c : cases) {
        TSettingsFile F;
        F.Sections.push_back({});  // must be cleared
        EXPECT_EQ(SettingsLoad(c.Path, F), TSettingsStatus::Loaded) << c.Name;
        EXPECT_TRUE(F.Sections.empty()) << c.Name;
    }
}

TEST_F(SettingsLoadFs, WriteLockOfAnotherProcessRefusesTheLoad)
{
    {
        TLockedInChild lock(Good, TLockKind::FlockExclusive);
        ASSERT_TRUE(lock.Locked);
        TSettingsFile F;
        EXPECT_EQ(SettingsLoad(HostUtf16(Good), F), TSettingsStatus::Locked);
        EXPECT_TRUE(F.Sections.empty());
    }
    {
        // Readers share the file.
        TLockedInChild lock(Good, TLockKind::FlockShared);
        ASSERT_TRUE(lock.Locked);
        TSettingsFile F;
        EXPECT_EQ(SettingsLoad(HostUtf16(Good), F), TSettingsStatus::Loaded);
        EXPECT_EQ(SettingsReadText(F, "Setup", "K"), "v");
    }
    // Locks belong to open files, so another open in this process counts too.
    const int fd = open(Good.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(flock(fd, LOCK_EX), 0);
    TSettingsFile F;
    EXPECT_EQ(SettingsLoad(HostUtf16(Good), F), TSettingsStatus::Locked);
    close(fd);
    EXPECT_EQ(SettingsLoad(HostUtf16(Good), F), TSettingsStatus::Loaded);
}

// Lines of the system's lock table, and the part after "lock:" of a
// descriptor's lock line, as the kernel prints them.
TEST(LockLine, ReadsHeldLocksOnly)
{
    using K = TLockLine;
    const struct {
        const char* Line;
        bool Held;
        K::TKind Kind;
        bool Write;
        long long Pid;
        const char* File;
    } cases[] = {
        {"1: POSIX  ADVISORY  WRITE 16218 fe:00:10952885 0 EOF", true, K::Record, true, 16218, "fe:00:10952885"},
        {"2: FLOCK  ADVISORY  READ 77 00:2b:567 0 EOF", true, K::Flock, false, 77, "00:2b:567"},
        {"3: OFDLCK ADVISORY  WRITE -1 08:01:42 100 199", true, K::OpenFile, true, -1, "08:01:42"},
        {"\t1: POSIX  ADVISORY  READ 5 103:1a:18446744073709551615 0 EOF", true, K::Record, false, 5,
         "103:1a:18446744073709551615"},
        {"4: LEASE  ACTIVE    WRITE 9 08:01:42 0 EOF", true, K::Other, true, 9, "08:01:42"},
        {"5: DELEG  ACTIVE    READ  9 08:01:42 0 EOF", true, K::Other, false, 9, "08:01:42"},
        {"12: -> POSIX  ADVISORY  WRITE 9 08:01:42 0 EOF", false, K::Other, false, 0, ""},  // waiting, holds nothing
        {"6: POSIX  ADVISORY  WRITE x9 08:01:42 0 EOF", false, K::Other, false, 0, ""},
        {"POSIX  ADVISORY  WRITE 9 08:01:42 0 EOF", false, K::Other, false, 0, ""},
        {"7: POSIX  ADVISORY  WRITE 9", false, K::Other, false, 0, ""},
        {"", false, K::Other, false, 0, ""},
    };
    for (const auto& c : cases) {
        TLockLine l;
        ASSERT_EQ(LockLineParse(c.Line, l), c.Held) << c.Line;
        if (!c.Held) continue;
        EXPECT_EQ(l.Kind, c.Kind) << c.Line;
        EXPECT_EQ(l.Write, c.Write) << c.Line;
        EXPECT_EQ(l.Pid, c.Pid) << c.Line;
        EXPECT_EQ(l.File, c.File) << c.Line;
    }
}

// Runs Body as an ordinary user (in a child process when we are root, who
// may read anything) and returns its exit code.
template <typename F>
int AsOrdinaryUser(F Body)
{
    if (geteuid() != 0) return Body();
    const pid_t pid = fork();
    if (pid == 0) {
        if (setgid(65534) != 0 || setuid(65534) != 0) _exit(100);
        _exit(Body());
    }
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

TEST_F(SettingsLoadFs, UnreadableFileFailsAndOthersFileLoads)
{
    const std::string secret = Dir.Write("secret.ini", kContent);
    ASSERT_EQ(chmod(secret.c_str(), 0), 0);
    ASSERT_EQ(chmod(Good.c_str(), 0644), 0);
    ASSERT_EQ(chmod(Dir.Path.c_str(), 0755), 0);
    // A file in a directory that may not be searched is there, just not
    // for us: it cannot be opened, which is not the same as no file.
    ASSERT_EQ(mkdir(Dir.File("closed").c_str(), 0755), 0);
    const std::string hidden = Dir.Write("closed/hidden.ini", kContent);
    ASSERT_EQ(chmod(Dir.File("closed").c_str(), 0), 0);
    const int code = AsOrdinaryUser([&] {
        TSettingsFile F;
        if (SettingsLoad(HostUtf16(secret), F) != TSettingsStatus::CannotOpen) return 1;
        if (!F.Sections.empty()) return 2;
        if (SettingsLoad(HostUtf16(hidden), F) != TSettingsStatus::CannotOpen) return 5;
        if (SettingsLoad(HostUtf16(Dir.File("closed/missing.ini")), F) != TSettingsStatus::CannotOpen) return 6;
        // Not the owner: the access time cannot be frozen, yet it loads.
        if (geteuid() != 0 && SettingsLoad(HostUtf16(Good), F) != TSettingsStatus::Loaded) return 3;
        if (geteuid() != 0 && SettingsReadText(F, "Setup", "K") != "v") return 4;
        return 0;
    });
    EXPECT_EQ(code, 0);
    chmod(Dir.File("closed").c_str(), 0755);  // so that the directory can be removed
}

TEST_F(SettingsLoadFs, FileTooLargeToHoldIsOutOfMemory)
{
    // Sparse: takes no room on disk.
    const std::string big = Dir.Write("big.ini", kContent);
    ASSERT_EQ(truncate(big.c_str(), off_t(1) << 33), 0);
    TSettingsFile F;
    EXPECT_EQ(SettingsLoad(HostUtf16(big), F), TSettingsStatus::OutOfMemory);
    EXPECT_TRUE(F.Sections.empty());
}

TEST_F(SettingsLoadFs, FileIsLeftByteForByteWithItsTimes)
{
    const std::string bytes = "\xEF\xBB\xBF[Setup]\r\nClothK0=0.2\r\nHeight0=1,2,3\r\n";
    const std::string path = Dir.Write("times.ini", bytes);
    // An access time older than the change time: a plain read would renew it.
    const timespec old[2] = {{946684800, 123}, {UTIME_OMIT, UTIME_OMIT}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), old, 0), 0);
    struct stat before;
    ASSERT_EQ(stat(path.c_str(), &before), 0);

    TSettingsFile F;
    ASSERT_EQ(SettingsLoad(HostUtf16(path), F), TSettingsStatus::Loaded);
    EXPECT_EQ(SettingsReadText(F, "Setup", "ClothK0"), "0.2");

    struct stat after;
    ASSERT_EQ(stat(path.c_str(), &after), 0);
    EXPECT_EQ(after.st_size, before.st_size);
    EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
    EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
    EXPECT_EQ(after.st_ctim.tv_sec, before.st_ctim.tv_sec);
    EXPECT_EQ(after.st_ctim.tv_nsec, before.st_ctim.tv_nsec);
    EXPECT_EQ(after.st_atim.tv_sec, before.st_atim.tv_sec);
    EXPECT_EQ(after.st_atim.tv_nsec, before.st_atim.tv_nsec);
    std::ifstream in(path, std::ios::binary);
    const std::string now((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(now, bytes);
}

}  // namespace
