/*
 * Starts other programs through posix_spawnp, without a shell. The two opening methods check that
 * the target exists and pass its path to spawnDetached, which sets up descriptors, signals and
 * session. A result of ok means the program was started, not that it managed to open anything.
 */
#include "DesktopLauncher.h"
#include "SpawnArguments.h"

#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <vector>

extern char** environ;

juce::Result DesktopLauncher::spawnDetached (const juce::StringArray& argv)
{
    if (argv.isEmpty() || argv[0].isEmpty())
        return juce::Result::fail ("No program to start");

    const SpawnArguments args (argv);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init (&actions);
    posix_spawn_file_actions_addopen (&actions, 0, "/dev/null", O_RDONLY, 0);
    // File actions run in the order added: stdin is opened as 0 first, then everything from 3 up
    // is closed, leaving 0, 1 and 2.
    posix_spawn_file_actions_addclosefrom_np (&actions, 3);

    posix_spawnattr_t attributes;
    posix_spawnattr_init (&attributes);
    // Ignored signals and the signal mask survive an exec. Without this reset the new program
    // would inherit an ignored SIGPIPE or signals blocked in the calling thread.
    sigset_t defaults;
    sigemptyset (&defaults);
    sigaddset (&defaults, SIGPIPE);
    posix_spawnattr_setsigdefault (&attributes, &defaults);
    sigset_t noMask;
    sigemptyset (&noMask);
    posix_spawnattr_setsigmask (&attributes, &noMask);
    // The default set and the mask take effect only with their flags set here.
    posix_spawnattr_setflags (&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSID);

    pid_t pid = 0;
    // The error comes back as the return value, not through errno, so strerror is given that
    // value.
    const int error = ::posix_spawnp (&pid, args.program(), &actions, &attributes, args.get(), environ);
    posix_spawn_file_actions_destroy (&actions);
    posix_spawnattr_destroy (&attributes);

    if (error != 0)
        return juce::Result::fail ("Could not start " + argv[0] + ": " + juce::String (std::strerror (error)));

    // An ended child stays a zombie until it is waited for. The thread takes the pid by value, as
    // it outlives this call, and waits again when a signal interrupts it.
    std::thread ([pid]
                 {
                     int status = 0;
                     while (::waitpid (pid, &status, 0) < 0 && errno == EINTR) {}
                 })
        .detach();
    return juce::Result::ok();
}

juce::Result DesktopLauncher::openWithDefaultApp (const juce::File& file)
{
    if (! file.exists())
        return juce::Result::fail ("\"" + file.getFullPathName() + "\" does not exist");
    return spawnDetached ({ "xdg-open", file.getFullPathName() });
}

juce::Result DesktopLauncher::revealInFileManager (const juce::File& file)
{
    if (! file.exists())
        return juce::Result::fail ("\"" + file.getFullPathName() + "\" does not exist");
    // For a file its folder is opened; the file itself is not selected there.
    const auto folder = file.isDirectory() ? file : file.getParentDirectory();
    return spawnDetached ({ "xdg-open", folder.getFullPathName() });
}
