// The bridge stand-in (cloudbrd-standin) as a child process in a temporary
// directory: its socket, its log of decoded frames and its command input.
// The library is pointed at the socket and at the temporary directory for its
// log markers, so nothing touches the host's /tmp.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "sdk_internal.h"
#include "test_util.h"

class BridgeStandin {
public:
    // script: command lines applied before the stand-in listens.
    explicit BridgeStandin(const std::vector<std::string>& script = {}) {
        char tmpl[] = "/var/tmp/cloudsdk-test-XXXXXX";
        dir_ = mkdtemp(tmpl);
        std::string scriptPath = dir_ + "/script";
        FILE* f = fopen(scriptPath.c_str(), "w");
        for (const std::string& l : script) fprintf(f, "%s\n", l.c_str());
        fclose(f);
        int fds[2];
        EXPECT_EQ(pipe2(fds, O_CLOEXEC), 0);
        std::string bin = HUB_BINARY_DIR "/bin/cloudbrd-standin";
        std::string sock = socket(), log = logPath();
        // In a cross-build the stand-in runs under the target's emulator too.
        std::vector<std::string> args;
        std::string emulator = HUB_STANDIN_EMULATOR;
        for (size_t p = 0; p < emulator.size();) {
            size_t e = emulator.find(' ', p);
            if (e == std::string::npos) e = emulator.size();
            if (e > p) args.push_back(emulator.substr(p, e - p));
            p = e + 1;
        }
        for (const std::string& a : {bin, std::string("-s"), sock, std::string("-f"), scriptPath, std::string("-l"), log})
            args.push_back(a);
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        pid_ = fork();
        if (pid_ == 0) {
            dup2(fds[0], 0);
            execv(argv[0], argv.data());
            _exit(127);
        }
        close(fds[0]);
        in_ = fds[1];
        EXPECT_TRUE(testutil::waitFor([&] { return access(sock.c_str(), F_OK) == 0; }, 5000))
            << "stand-in did not listen";
        cloudsdk::setSocketPath(sock.c_str());
        cloudsdk::setLogDir(dir_.c_str());
    }

    ~BridgeStandin() {
        sdkcore_destroy();
        cloudsdk::setSocketPath(nullptr);
        cloudsdk::setLogDir(nullptr);
        close(in_);
        kill(pid_, SIGTERM);
        int status = 0;
        waitpid(pid_, &status, 0);
        testutil::shell("rm -rf '" + dir_ + "'");
    }

    BridgeStandin(const BridgeStandin&) = delete;
    BridgeStandin& operator=(const BridgeStandin&) = delete;

    std::string socket() const { return dir_ + "/cloud-brd"; }
    std::string logPath() const { return dir_ + "/frames.log"; }
    const std::string& dir() const { return dir_; }
    std::string log() const { return testutil::slurp(logPath()); }

    // Switches the library's log lines on: "log.4" for all, "log.1" for errors.
    void logMarker(const char* name) const {
        FILE* f = fopen((dir_ + "/" + name).c_str(), "w");
        if (f) fclose(f);
    }

    // A command to the running stand-in; it has been applied once the log
    // shows the marker that follows it.
    void command(const std::string& line) {
        std::string text = line + "\nmark sync" + std::to_string(++seq_) + "\n";
        ssize_t w = write(in_, text.data(), text.size());
        EXPECT_EQ(w, static_cast<ssize_t>(text.size()));
        std::string mark = "mark sync" + std::to_string(seq_) + "\n";
        EXPECT_TRUE(waitLog(mark, 3000)) << line;
    }

    // Bodies of the frames of type the stand-in received, in order.
    std::vector<std::string> bodies(int type) const {
        std::vector<std::string> out;
        std::string text = log();
        std::string tag = " type=" + std::to_string(type) + " len=";
        size_t pos = 0;
        while (pos < text.size()) {
            size_t nl = text.find('\n', pos);
            if (nl == std::string::npos) nl = text.size();
            std::string line = text.substr(pos, nl - pos);
            pos = nl + 1;
            size_t t = line.find(tag);
            size_t b = line.find(" body=");
            if (line.rfind("in fd=", 0) == 0 && t != std::string::npos && b != std::string::npos)
                out.push_back(line.substr(b + 6));
        }
        return out;
    }

    // Waits until a frame of type with exactly body has arrived.
    bool waitFrame(int type, const std::string& body, int ms) const {
        std::string line = " type=" + std::to_string(type) + " len=" + std::to_string(body.size()) + " body=" + body + "\n";
        return waitLog(line, ms);
    }

    bool waitLog(const std::string& part, int ms) const {
        return testutil::waitFor([&] { return testutil::contains(log(), part); }, ms, std::chrono::milliseconds(10));
    }

private:
    std::string dir_;
    pid_t pid_ = -1;
    int in_ = -1;
    int seq_ = 0;
};
