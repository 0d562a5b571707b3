#pragma once
// Runs one test of this program again in a child process on a virtual X
// server (Xvfb) started for it, with Qt on its xcb platform, so a test
// program that runs without a display can still check native windows.

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/Sanitizers.h"

extern char** environ;

namespace rux::test {

constexpr const char* kXvfb = "/usr/bin/Xvfb";

inline bool haveXvfb() { return access(kXvfb, X_OK) == 0; }

// Whether this build runs under ThreadSanitizer: a whole editor on a real X
// server runs Qt's own threads (D-Bus, image conversions), whose locks the
// tool cannot see in the uninstrumented Qt.
constexpr bool kThreadSanitizer =
#if defined(RUX_THREAD_SANITIZER)
    true;
#else
    false;
#endif

inline pid_t spawnProcess(const std::vector<std::string>& args, char** env,
                          const posix_spawn_file_actions_t* actions = nullptr) {
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawn(&pid, argv[0], actions, nullptr, argv.data(), env) != 0) return -1;
    return pid;
}

// The exit code of a child, -1 when it did not exit normally; with a time
// limit (seconds), a child still running then is killed and gives -2.
inline int waitForProcess(pid_t pid, int limitSeconds = 0) {
    int status = 0;
    if (limitSeconds > 0) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(limitSeconds);
        while (waitpid(pid, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() >= end) {
                kill(pid, SIGKILL);
                waitpid(pid, &status, 0);
                return -2;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    if (waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

struct VirtualServerRun {
    bool serverStarted = false;
    int result = -1;  // the child's exit code, -2 when it ran out of time
};

// Starts Xvfb on a display it picks itself among the free ones (so that test
// programs running side by side never share one), runs this program with
// --gtest_filter=<filter> (disabled tests included) on it, at most
// limitSeconds, and stops the server again.
inline VirtualServerRun runOnVirtualServer(const std::string& filter, int limitSeconds = 300) {
    VirtualServerRun run;
    int ready[2];
    if (pipe(ready) != 0) return run;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addclose(&actions, ready[0]);
    const pid_t server = spawnProcess({kXvfb, "-displayfd", std::to_string(ready[1]), "-nolisten", "tcp", "-screen",
                                       "0", "1024x768x24"},
                                      environ, &actions);
    posix_spawn_file_actions_destroy(&actions);
    close(ready[1]);
    // The server writes its display number once it takes connections.
    std::string number;
    pollfd wait{ready[0], POLLIN, 0};
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (server > 0 && number.find('\n') == std::string::npos && std::chrono::steady_clock::now() < end) {
        if (poll(&wait, 1, 100) <= 0) continue;
        char c[16];
        const ssize_t n = read(ready[0], c, sizeof c);
        if (n <= 0) break;
        number.append(c, static_cast<size_t>(n));
    }
    close(ready[0]);
    if (server <= 0) return run;
    run.serverStarted = !number.empty() && number.find('\n') != std::string::npos;

    if (run.serverStarted) {
        const std::string display = number.substr(0, number.find('\n'));
        std::vector<std::string> env;
        for (char** e = environ; *e != nullptr; ++e) {
            if (std::strncmp(*e, "DISPLAY=", 8) != 0 && std::strncmp(*e, "QT_QPA_PLATFORM=", 16) != 0 &&
                std::strncmp(*e, "ASAN_OPTIONS=", 13) != 0 && std::strncmp(*e, "DBUS_SESSION_BUS_ADDRESS=", 25) != 0)
                env.emplace_back(*e);
        }
        // xkbcommon's X11 keymap reader hands strndup a string that is not
        // terminated inside its reply, which strict string checks report.
        const char* asan = std::getenv("ASAN_OPTIONS");
        env.push_back(std::string("ASAN_OPTIONS=") + (asan ? asan : "") + ":strict_string_checks=0");
        env.push_back("DISPLAY=:" + display);
        env.push_back("QT_QPA_PLATFORM=xcb");
        // No session bus: the xcb platform's D-Bus connection (accessibility,
        // themes) would keep its read buffers past the end, and a test on a
        // private server needs none.
        env.push_back("DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent");
        std::vector<char*> envp;
        for (auto& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
        const pid_t child =
            spawnProcess({"/proc/self/exe", "--gtest_also_run_disabled_tests", "--gtest_filter=" + filter}, envp.data());
        if (child > 0) run.result = waitForProcess(child, limitSeconds);
    }
    kill(server, SIGTERM);
    waitForProcess(server);
    return run;
}

// Runs the named test on a virtual X server (as runOnVirtualServer) and
// expects the server to start and the test to pass there in time.
inline void expectPassOnVirtualServer(const std::string& filter, int limitSeconds = 300) {
    const VirtualServerRun run = runOnVirtualServer(filter, limitSeconds);
    ASSERT_TRUE(run.serverStarted) << "the virtual X server did not start";
    EXPECT_NE(run.result, -2) << "the checks on the virtual server did not finish within " << limitSeconds << " s";
    EXPECT_EQ(run.result, 0) << "the checks on the virtual server failed (see the output above)";
}

} // namespace rux::test
