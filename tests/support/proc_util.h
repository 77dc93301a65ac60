// Running programs on the board from a test: output, exit status, background daemons.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "test_util.h"

namespace board {

using testutil::contains;
using testutil::slurp;

struct Result {
    int status = -1;  // exit code, or 128 + signal
    std::string out;
    std::string err;
};

inline std::string readFd(int fd) {
    std::string s;
    char buf[4096];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0) s.append(buf, static_cast<size_t>(n));
    return s;
}

// The exec form of argv, built before a fork: the child of a process with
// threads must not allocate.
inline std::vector<char*> execArgs(const std::vector<std::string>& argv) {
    std::vector<char*> av;
    for (auto& a : argv) av.push_back(const_cast<char*>(a.c_str()));
    av.push_back(nullptr);
    return av;
}

// Runs argv and collects stdout and stderr (both small).
inline Result run(const std::vector<std::string>& argv) {
    int out[2], err[2];
    // Close-on-exec: a program the command leaves running must not hold the pipes.
    if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) return {};
    std::vector<char*> av = execArgs(argv);
    pid_t p = fork();
    if (p == 0) {
        dup2(out[1], 1);
        dup2(err[1], 2);
        close(out[0]);
        close(err[0]);
        execvp(av[0], av.data());
        _exit(127);
    }
    close(out[1]);
    close(err[1]);
    Result r;
    std::thread t([&] { r.err = readFd(err[0]); });
    r.out = readFd(out[0]);
    t.join();
    close(out[0]);
    close(err[0]);
    int st = 0;
    waitpid(p, &st, 0);
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    return r;
}

inline Result sh(const std::string& cmd) { return run({"/bin/sh", "-c", cmd}); }

// A program started in the background with its output in a file.
class Daemon {
public:
    Daemon(const std::vector<std::string>& argv, const std::string& logPath) : log_(logPath) {
        std::vector<char*> av = execArgs(argv);
        pid_ = fork();
        if (pid_ == 0) {
            int fd = open(logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2(fd, 1);
            dup2(fd, 2);
            setpgid(0, 0);
            execvp(av[0], av.data());
            _exit(127);
        }
    }
    ~Daemon() { stop(); }
    pid_t pid() const { return pid_; }
    std::string output() const { return slurp(log_); }
    // Waits until the output contains text.
    bool waitFor(const std::string& text, int ms = 20000) const {
        return testutil::waitFor([&] { return contains(output(), text); }, ms);
    }
    void stop() {
        if (pid_ > 0) {
            kill(-pid_, SIGKILL);  // the daemon's own process group on this board
            waitpid(pid_, nullptr, 0);
            pid_ = -1;
        }
    }

private:
    pid_t pid_ = -1;
    std::string log_;
};

}  // namespace board
