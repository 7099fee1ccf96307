// Test entry: every run gets a fresh home so that no test touches the real user's files.
#include "RealPointer.h"
#include "TestSupport.h"

#include <juce_gui_basics/juce_gui_basics.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
std::string makeFreshHome()
{
    // Digits only after the prefix: the analysis reads words in every folder name of a
    // sample's path, and random letters spell "hat" or "tom" now and then, which would make
    // every fixture of that run percussive.
    const char* base = std::getenv ("VELTO_TEST_TMP");
    const std::string prefix = std::string (base != nullptr ? base : "/tmp") + "/velto-test-" + std::to_string (::getpid()) + "-";
    for (int attempt = 0; attempt < 10000; ++attempt)
    {
        const auto path = prefix + std::to_string (attempt);
        if (::mkdir (path.c_str(), 0700) == 0)
            return path;
        if (errno != EEXIST)
            break;
    }
    std::perror ("mkdir");
    std::exit (2);
}

void pointEnvironmentAt (const std::string& home)
{
    namespace fs = std::filesystem;
    for (auto sub : { "config", "cache", "data", "tmp" })
        fs::create_directories (fs::path (home) / sub);

    setenv ("HOME", home.c_str(), 1);
    setenv ("XDG_CONFIG_HOME", (home + "/config").c_str(), 1);
    setenv ("XDG_CACHE_HOME", (home + "/cache").c_str(), 1);
    setenv ("XDG_DATA_HOME", (home + "/data").c_str(), 1);
    setenv ("TMPDIR", (home + "/tmp").c_str(), 1);
    // JUCE asks gsettings for the desktop theme and scale when its desktop starts and waits
    // only 200 ms; a slower answer (a session bus started on demand) leaves the child
    // unreaped, which tests counting child processes then see. Settings kept in memory
    // answer at once and keep the tests off the user's desktop session.
    setenv ("GSETTINGS_BACKEND", "memory", 1);
}

// A suite run in one process (by hand, with a filter) starts each test from an empty
// library, settings and caches, as each test starts in a process of its own: fixtures that
// write the library before the window would otherwise find the last test's rows there.
class FreshAppFoldersPerTest : public ::testing::EmptyTestEventListener
{
public:
    explicit FreshAppFoldersPerTest (std::string homeFolder) : home (std::move (homeFolder)) {}

    void OnTestStart (const ::testing::TestInfo&) override
    {
        namespace fs = std::filesystem;
        if (std::exchange (first, false))
            return;
        // The library and settings live in ~/.config; the tests' own files (work, tmp) stay.
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator (home, ec))
            if (const auto name = entry.path().filename().string(); name != "work" && name != "tmp")
                fs::remove_all (entry.path(), ec);
        for (auto sub : { "config", "cache", "data" })
            fs::create_directories (fs::path (home) / sub, ec);
    }

private:
    std::string home;
    bool first = true;
};
} // namespace

int main (int argc, char** argv)
{
    std::signal (SIGPIPE, SIG_IGN);
    const auto home = makeFreshHome();
    pointEnvironmentAt (home);
    velto::test::setTestHome (home);

    velto::test::prepareXlibAsTheAppDoes();
    ::testing::InitGoogleTest (&argc, argv);
    ::testing::UnitTest::GetInstance()->listeners().Append (new FreshAppFoldersPerTest (home));
    int result = 0;
    {
        juce::ScopedJuceInitialiser_GUI juceInit;
        result = RUN_ALL_TESTS();
        // A window still fading (a drag image gliding back) would be destroyed after the
        // X connection it draws on has closed.
        juce::Desktop::getInstance().getAnimator().cancelAllAnimations (false);
        juce::DeletedAtShutdown::deleteAll();
    }

    if (std::getenv ("VELTO_KEEP_TEST_HOME") == nullptr)
    {
        std::error_code ec;
        std::filesystem::remove_all (home, ec);
    }
    return result;
}
