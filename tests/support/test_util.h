// Small helpers of the tests: files, the board's state directory, the shell,
// polling for a condition and captured console output.
#pragma once

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/types.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>

namespace testutil {

inline std::string slurp(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

inline bool contains(const std::string& hay, const std::string& needle) {
    return hay.find(needle) != std::string::npos;
}

// How often part occurs in text.
inline int countOf(const std::string& text, const std::string& part) {
    int n = 0;
    for (size_t p = text.find(part); p != std::string::npos; p = text.find(part, p + 1)) ++n;
    return n;
}

// An environment variable, empty when unset.
inline std::string env(const char* name) {
    const char* v = std::getenv(name);
    return v != nullptr ? v : "";
}

// A file of the simulated board's state directory (board.log, console.log).
inline std::string boardStatePath(const std::string& file) {
    const std::string dir = env("BOARD_STATE");
    return (dir.empty() ? std::string("/mnt/board") : dir) + "/" + file;
}
inline std::string boardLog() { return slurp(boardStatePath("board.log")); }

// What a shell command writes on stdout (its stderr goes to the test's).
inline std::string shell(const std::string& cmd) {
    FILE* p = popen(cmd.c_str(), "r");
    if (p == nullptr) return {};
    std::string out;
    char buf[256];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    pclose(p);
    return out;
}

// Polls cond every step until it holds or ms have passed; its last value.
inline bool waitFor(const std::function<bool()>& cond, int ms,
                    std::chrono::milliseconds step = std::chrono::milliseconds(50)) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
        if (cond()) return true;
        std::this_thread::sleep_for(step);
    }
    return cond();
}

// What fn prints on stdout.
inline std::string captured(const std::function<void()>& fn) {
    std::fflush(stdout);
    testing::internal::CaptureStdout();
    fn();
    std::fflush(stdout);
    return testing::internal::GetCapturedStdout();
}

// Calls start with stdout appended to the file at path, so that the process
// it forks keeps that file as its console; gives what start returns.
inline pid_t startWithConsole(const std::string& path, const std::function<pid_t()>& start) {
    std::fflush(stdout);
    const int saved = dup(1);
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    dup2(fd, 1);
    const pid_t pid = start();
    dup2(saved, 1);
    close(saved);
    close(fd);
    return pid;
}

}  // namespace testutil
