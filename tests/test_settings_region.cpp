// The decimal separator of the user's region, which the library reads from
// the environment once, when it is loaded.  Each case therefore runs this
// test program again in a child process started with that environment; the
// RegionChild tests exist only there.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <locale.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <memory>

#include "host/TessoraHost.h"
#include "plugin/RegLoad.h"
#include "rtl/RegionSettings.h"
#include "rtl/SettingsFile.h"
#include "support/BuiltLibrary.h"
#include "support/TempDir.h"

// Checks which decimal separator the locale variables select and how settings text is then read.
// The parent builds an environment per case, forks, executes its own binary and judges the child
// by exit status and captured output. The expected separator travels in one extra variable, whose
// presence also makes the child register its tests during static initialization. Those tests
// compare it with the captured separator and, in a comma region, read settings directly, through
// RegLoad and through the built library.
extern char** environ;

namespace {

const char kCommaLocale[] = "de_DE.UTF-8";
const char kChildVar[] = "TESSORA_REGION_CHILD";  // holds the separator the child must see

// Status is a raw waitpid status; it stays -1 when the pipe, fork or wait fails, and on Linux
// WIFEXITED rejects -1, so such a run counts as failed.
struct TChildRun {
    int Status = -1;
    std::string Output;
};

// Runs the RegionChild tests in a fresh copy of this program whose
// environment has no locale variables but Vars.
TChildRun RunChild(const std::vector<std::string>& Vars, const std::string& Separator)
{
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        const std::string v = *e;
        // Dropping GTEST_ variables keeps the parent's test options out of the child; dropping
        // kChildVar leaves just the entry added below.
        if (v.rfind("LC_", 0) == 0 || v.rfind("LANG=", 0) == 0 || v.rfind("LANGUAGE=", 0) == 0 ||
            v.rfind("GTEST_", 0) == 0 || v.rfind(kChildVar, 0) == 0)
            continue;
        env.push_back(v);
    }
    for (const std::string& v : Vars) env.push_back(v);
    env.push_back(std::string(kChildVar) + "=" + Separator);
    // These pointers refer to the strings inside env, so env must not change after this loop.
    std::vector<char*> envp;
    for (std::string& v : env) envp.push_back(v.data());
    envp.push_back(nullptr);
    std::string self = "/proc/self/exe", filter = "--gtest_filter=RegionChild.*";
    char* argv[] = {self.data(), filter.data(), nullptr};

    TChildRun run;
    int out[2];
    if (pipe(out) != 0) return run;
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(out[1], 1);
        dup2(out[1], 2);
        close(out[0]);
        close(out[1]);
        execve(self.c_str(), argv, envp.data());
        _exit(127);
    }
    // Unless the parent gives up its write end, the read loop would not see end of file. Reading
    // comes before waitpid because a child with more output than the pipe holds would block and
    // not exit.
    close(out[1]);
    char buf[4096];
    ssize_t n;
    while ((n = read(out[0], buf, sizeof buf)) > 0) run.Output.append(buf, size_t(n));
    close(out[0]);
    int status = 0;
    if (pid > 0 && waitpid(pid, &status, 0) == pid) run.Status = status;
    return run;
}

testing::AssertionResult ChildPasses(const std::vector<std::string>& Vars, const std::string& Separator)
{
    const TChildRun r = RunChild(Vars, Separator);
    if (WIFEXITED(r.Status) && WEXITSTATUS(r.Status) == 0 && r.Output.find("[  PASSED  ]") != std::string::npos)
        return testing::AssertionSuccess();
    return testing::AssertionFailure() << "child with " << testing::PrintToString(Vars) << " (status " << r.Status
                                       << "):\n" << r.Output;
}

testing::AssertionResult CommaLocaleInstalled()
{
    if (locale_t l = newlocale(LC_NUMERIC_MASK, kCommaLocale, locale_t(0))) {
        freelocale(l);
        return testing::AssertionSuccess();
    }
    return testing::AssertionFailure()
           << "the locale " << kCommaLocale << " is not installed, so the comma region cannot be tested; generate it "
           << "with: sed -i 's/^# *de_DE.UTF-8/de_DE.UTF-8/' /etc/locale.gen && locale-gen";
}

TEST(RegionSettings, EnvironmentNamesTheLocaleOnce)
{
    ASSERT_TRUE(CommaLocaleInstalled());
    const std::string de = kCommaLocale;
    // The rows fix the precedence LC_ALL, LC_NUMERIC, LANG, with an empty value treated as unset.
    // A name that is not installed gives the point and does not fall through to LANG.
    const struct {
        std::vector<std::string> Vars;
        const char* Separator;
    } cases[] = {
        {{}, "."},
        {{"LC_ALL=" + de}, ","},
        {{"LC_NUMERIC=" + de, "LANG=C"}, ","},
        {{"LANG=" + de}, ","},
        {{"LC_ALL=", "LC_NUMERIC=", "LANG=" + de}, ","},
        {{"LC_ALL=C", "LC_NUMERIC=" + de}, "."},
        {{"LC_ALL=C.UTF-8", "LANG=" + de}, "."},
        {{"LC_ALL=xx_XX.UTF-8", "LANG=" + de}, "."},  // not installed
    };
    for (const auto& c : cases) EXPECT_TRUE(ChildPasses(c.Vars, c.Separator));
}

// --- What the child runs --------------------------------------------------

const char* ChildSeparator() { return std::getenv(kChildVar); }

void ChildSeparatorIsCaptured()
{
    ASSERT_EQ(RegionDecimalSeparator(), ChildSeparator());
    // The process's own locale is left alone, and a later change of the
    // environment is not seen.
    EXPECT_STREQ(setlocale(LC_ALL, nullptr), "C");
    const char* was = std::getenv("LC_ALL");
    const std::string saved = was ? was : "";
    // Picks a locale with the other separator, so that a second reading of the environment would
    // show: a comma child switches to C, a point child to the comma locale.
    setenv("LC_ALL", std::strcmp(ChildSeparator(), ",") == 0 ? "C" : kCommaLocale, 1);
    EXPECT_EQ(RegionDecimalSeparator(), ChildSeparator());
    if (was)
        setenv("LC_ALL", saved.c_str(), 1);
    else
        unsetenv("LC_ALL");
}

void ChildCommaReads()
{
    if (std::strcmp(ChildSeparator(), ",") != 0) return;
    TSettingsFile F;
    // In a comma region -2,5e-1 reads as -0.25, while 1.5 and 1.000,5 are rejected whole and give
    // the caller's default, 7.0.
    SettingsParse("[Setup]\nPoint=1.5\nComma=1,5\nExp=-2,5e-1\nBoth=1.000,5\n", F);
    EXPECT_EQ(SettingsReadReal(F, "Setup", "Point", 7.0), 7.0);
    EXPECT_EQ(SettingsReadReal(F, "Setup", "Comma", 7.0), 1.5);
    EXPECT_EQ(SettingsReadReal(F, "Setup", "Exp", 7.0), -0.25);
    EXPECT_EQ(SettingsReadReal(F, "Setup", "Both", 7.0), 7.0);

    TempDir dir;
    const std::u16string point = HostUtf16(dir.Write("point.ini", "[Setup]\nSheetScaleW=1.5\nClothK0=0.2\n"));
    const std::u16string comma = HostUtf16(dir.Write("comma.ini", "[Setup]\nSheetScaleW=1,5\nClothK0=0,2\n"));
    const HostRecord<TParamRec> P = HostNewParam();
    ASSERT_TRUE(RegLoad(point, *P));
    EXPECT_EQ(P->SheetScaleW, 1.0);
    EXPECT_EQ(P->ClothK0, 0.15);
    ASSERT_TRUE(RegLoad(comma, *P));
    EXPECT_EQ(P->SheetScaleW, 1.5);
    EXPECT_EQ(P->ClothK0, 0.2);

    // The loaded library reads the region when it is loaded, too.
    std::string error;
    const TessoraLib& lib = BuiltLibrary(&error);
    ASSERT_NE(lib.Handle, nullptr) << error;
    const HostRecord<TCSRec> cs = HostNewSurface();
    HostSetUp(lib, comma, *cs, *P);
    EXPECT_EQ(P->SheetScaleW, 1.5);
    // The record still holds 1.5 from the comma file, so 1.0 shows that set-up puts the default
    // back instead of keeping the old value.
    HostSetUp(lib, point, *cs, *P);
    EXPECT_EQ(P->SheetScaleW, 1.0);
}

class TRegionChild : public testing::Test {
public:
    explicit TRegionChild(void (*Body)()) : Body_(Body) {}
    void TestBody() override { Body_(); }

private:
    void (*Body_)();
};

// Both factories return testing::Test* because GoogleTest takes the fixture class from that return
// type and wants one class per suite.
const bool kChildRegistered = [] {
    if (!ChildSeparator()) return false;
    testing::RegisterTest("RegionChild", "SeparatorIsCaptured", nullptr, nullptr, __FILE__, __LINE__,
                          []() -> testing::Test* { return new TRegionChild(ChildSeparatorIsCaptured); });
    testing::RegisterTest("RegionChild", "CommaReads", nullptr, nullptr, __FILE__, __LINE__,
                          []() -> testing::Test* { return new TRegionChild(ChildCommaReads); });
    return true;
}();

}  // namespace
