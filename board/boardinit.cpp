// First process of a simulated board: makes the board's private root, sets the
// board up, runs the boot hooks, the firmware (in its own PID namespace under
// its own init, restarted on reboot) and the session. The board ends when the
// session ends.
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <linux/capability.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

constexpr const char* kState = "/mnt/board";
constexpr const char* kCtl = "/dev/board-ctl";

std::string env(const char* name) {
    const char* v = getenv(name);
    return v ? v : "";
}

void boardLog(const std::string& text) {
    std::string path = std::string(kState) + "/board.log";
    FILE* f = fopen(path.c_str(), "a");
    if (!f) return;
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    tm t{};
    localtime_r(&ts.tv_sec, &t);
    fprintf(f, "%02d:%02d:%02d.%03ld board: %s\n", t.tm_hour, t.tm_min, t.tm_sec, ts.tv_nsec / 1000000,
            text.c_str());
    fclose(f);
}

int statusCode(int st) {
    if (WIFEXITED(st)) return WEXITSTATUS(st);
    if (WIFSIGNALED(st)) return 128 + WTERMSIG(st);
    return 1;
}

// In a forked child: becomes argv with the default signal mask; a failure is
// reported as `who`'s and ends the child with 127.
[[noreturn]] void execChild(const std::vector<std::string>& args, const char* who) {
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    std::vector<char*> av;
    for (auto& a : args) av.push_back(const_cast<char*>(a.c_str()));
    av.push_back(nullptr);
    execvp(av[0], av.data());
    fprintf(stderr, "%s: cannot run %s: %s\n", who, av[0], strerror(errno));
    _exit(127);
}

// Runs argv to completion with the default signal mask; returns its status code.
int runWait(const std::vector<std::string>& args) {
    pid_t p = fork();
    if (p < 0) return 127;
    if (p == 0) execChild(args, "boardinit");
    int st = 0;
    while (waitpid(p, &st, 0) < 0 && errno == EINTR) {
    }
    return statusCode(st);
}

void emptyDir(const char* dir) {
    runWait({"find", dir, "-mindepth", "1", "-delete"});
}


// Kernel settings under /proc/sys and /sys are global (only the network ones
// the host name and the IPC limits belong to the board's namespaces): the board sees them read-only.
void protectKernelKnobs() {
    auto readOnly = [](const char* path) {
        if (mount(path, path, nullptr, MS_BIND | MS_REC, nullptr) == 0)
            mount(nullptr, path, nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr);
    };
    auto readWrite = [](const char* path) {
        if (mount(path, path, nullptr, MS_BIND, nullptr) == 0)
            mount(nullptr, path, nullptr, MS_BIND | MS_REMOUNT, nullptr);
    };
    readOnly("/proc/sys");
    readWrite("/proc/sys/net");
    readWrite("/proc/sys/kernel/hostname");
    readWrite("/proc/sys/kernel/domainname");
    // System V IPC limits belong to the board's IPC namespace.
    for (const char* k : {"msgmax", "msgmnb", "msgmni", "sem", "shmall", "shmmax", "shmmni"}) {
        std::string p = std::string("/proc/sys/kernel/") + k;
        readWrite(p.c_str());
    }
    readOnly("/proc/sysrq-trigger");
}

// --- The board's root file system -------------------------------------------
//
// Every host file system is seen on the board through an overlay whose upper
// layer lives in memory: the board reads the host's programs and files, and
// whatever it writes stays on the board and vanishes with it. Only these reach
// the host: the state directory at /mnt/board (read-write) and the build and
// source trees (read-only, at their host paths and under /mnt/host).
// /proc, /sys, /dev, /tmp, /run and /mnt are the board's own.

constexpr const char* kStage = "/mnt";       // staging tmpfs, hidden once the root is switched
constexpr const char* kNewRoot = "/mnt/root";

[[noreturn]] void die(const std::string& what) {
    fprintf(stderr, "boardinit: %s: %s\n", what.c_str(), strerror(errno));
    _exit(125);
}

// Mount points of this mount namespace, in mount order (parents first).
std::vector<std::string> mountPoints() {
    std::vector<std::string> out;
    std::ifstream f("/proc/self/mountinfo");
    std::string line;
    while (std::getline(f, line)) {
        std::istringstream in(line);
        std::string field, mp;
        for (int i = 0; i < 4 && in >> field; ++i) {
        }
        if (!(in >> mp)) continue;
        std::string path;  // octal escapes: \040 space, \011 tab, \012 newline, \134 backslash
        for (size_t i = 0; i < mp.size(); ++i) {
            if (mp[i] == '\\' && i + 3 < mp.size()) {
                path += static_cast<char>(std::stoi(mp.substr(i + 1, 3), nullptr, 8));
                i += 3;
            } else {
                path += mp[i];
            }
        }
        out.push_back(path);
    }
    return out;
}

bool under(const std::string& path, const char* dir) {
    const size_t n = strlen(dir);
    return path.compare(0, n, dir) == 0 && (path.size() == n || path[n] == '/');
}

void mkdirs(const std::string& path) {
    for (size_t p = path.find('/', 1); ; p = path.find('/', p + 1)) {
        mkdir(path.substr(0, p).c_str(), 0755);
        if (p == std::string::npos) break;
    }
}

void bindReadOnly(const std::string& from, const std::string& to) {
    if (mount(from.c_str(), to.c_str(), nullptr, MS_BIND, nullptr) != 0) die("cannot bind " + to);
    if (mount(nullptr, to.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr) != 0)
        die("cannot make " + to + " read-only");
}

// The overlay of the host directory dir at target, with its upper layer in
// the staging tmpfs; false when the overlay cannot be made.
bool overlay(const std::string& dir, const std::string& target, int n) {
    // ',' and ':' separate overlay options and layers.
    if (dir.find_first_of(",:") != std::string::npos) return false;
    const std::string base = std::string(kStage) + "/ov/" + std::to_string(n);
    mkdirs(base + "/u");
    mkdirs(base + "/w");
    const std::string opts = "lowerdir=" + dir + ",upperdir=" + base + "/u,workdir=" + base + "/w";
    return mount("board-root", target.c_str(), "overlay", 0, opts.c_str()) == 0;
}

// A file mounted on its own (a bind-mounted configuration file): the board
// gets a private copy.
void copyFile(const std::string& from, const std::string& to) {
    std::ifstream in(from, std::ios::binary);
    std::ofstream out(to, std::ios::binary | std::ios::trunc);
    out << in.rdbuf();
}

// Opens a host directory before the staging mount can hide it.
int openDir(const std::string& path) {
    const int fd = open(path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) die("cannot open " + path);
    return fd;
}

std::string fdPath(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

// Builds the private root and switches this mount namespace to it; the
// working directory moves to the same path on the new root.
void makeRoot() {
    const std::string state = env("BOARD_HOST_STATE"), build = env("HUB_BUILD"), src = env("HUB_SOURCE");
    char cwdBuf[4096];
    const std::string cwd = getcwd(cwdBuf, sizeof cwdBuf) != nullptr ? cwdBuf : "/";
    const std::vector<std::string> mounts = mountPoints();
    const int stateFd = openDir(state), buildFd = openDir(build), srcFd = openDir(src);

    if (mount("board-stage", kStage, "tmpfs", 0, "mode=755") != 0) die(std::string("cannot mount ") + kStage);
    mkdirs(kNewRoot);
    if (!overlay("/", kNewRoot, 0)) die("cannot overlay /");
    int n = 0;
    for (const std::string& mp : mounts) {
        if (mp == "/" || under(mp, "/proc") || under(mp, "/sys") || under(mp, "/dev") || under(mp, "/mnt") ||
            under(mp, "/tmp") || under(mp, "/run"))
            continue;
        const std::string target = kNewRoot + mp;
        struct stat sb{};
        if (stat(mp.c_str(), &sb) != 0) continue;
        if (!S_ISDIR(sb.st_mode)) {
            copyFile(mp, target);
        } else if (!overlay(mp, target, ++n)) {
            // What cannot be overlaid is at least not writable.
            if (mount(mp.c_str(), target.c_str(), nullptr, MS_BIND | MS_REC, nullptr) == 0)
                mount(nullptr, target.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr);
        }
    }

    // The board's own /mnt with the state directory and the host trees.
    const std::string mnt = std::string(kNewRoot) + "/mnt";
    if (mount("board-mnt", mnt.c_str(), "tmpfs", 0, "mode=755") != 0) die("cannot mount /mnt");
    mkdirs(mnt + "/board");
    if (mount(fdPath(stateFd).c_str(), (mnt + "/board").c_str(), nullptr, MS_BIND, nullptr) != 0)
        die("cannot bind the state directory");
    mkdirs(mnt + "/host/src");
    mkdirs(mnt + "/host/build");
    bindReadOnly(fdPath(srcFd), mnt + "/host/src");
    bindReadOnly(fdPath(buildFd), mnt + "/host/build");
    // At their host paths too (the source tree first: the build tree is often
    // inside it). Under /tmp and /run the set-up binds them after mounting those.
    for (const auto& [path, fd] : {std::pair{src, srcFd}, std::pair{build, buildFd}}) {
        if (under(path, "/tmp") || under(path, "/run")) continue;
        mkdirs(kNewRoot + path);
        bindReadOnly(fdPath(fd), kNewRoot + path);
    }
    close(stateFd);
    close(buildFd);
    close(srcFd);
    const std::string proc = std::string(kNewRoot) + "/proc";
    if (mount("proc", proc.c_str(), "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC, nullptr) != 0) die("cannot mount /proc");
    const std::string dev = std::string(kNewRoot) + "/dev";
    if (mount("board-dev", dev.c_str(), "tmpfs", MS_NOSUID, "mode=755") != 0) die("cannot mount /dev");

    // Switch: the old root ends up on top of the new one and is detached.
    if (chdir(kNewRoot) != 0 || syscall(SYS_pivot_root, ".", ".") != 0) die("cannot switch to the board's root");
    if (umount2(".", MNT_DETACH) != 0) die("cannot detach the host's root");
    if (chdir(cwd.c_str()) != 0 && chdir("/") != 0) die("cannot change directory");
}

struct Board {
    std::vector<std::string> session;
    std::string firmware = env("BOARD_FIRMWARE");
    bool watch = env("BOARD_WATCH") == "1";
    int boots = 0;
    pid_t sessionPid = 0;
    pid_t firmwarePid = 0;
    int ctlFd = -1;
    int sigFd = -1;
    long watchOff[2] = {0, 0};

    void runHooks() {
        std::string dir = env("HUB_SOURCE") + "/board/boot.d";
        std::vector<std::string> hooks;
        if (DIR* d = opendir(dir.c_str())) {
            while (dirent* e = readdir(d)) {
                if (e->d_name[0] == '.') continue;
                std::string p = dir + "/" + e->d_name;
                if (access(p.c_str(), X_OK) == 0) hooks.push_back(p);
            }
            closedir(d);
        }
        std::sort(hooks.begin(), hooks.end());
        for (auto& h : hooks) {
            int rc = runWait({h});
            if (rc != 0) boardLog("boot hook " + h.substr(h.rfind('/') + 1) + " failed: " + std::to_string(rc));
        }
    }

    void boot() {
        ++boots;
        setenv("BOARD_BOOT", std::to_string(boots).c_str(), 1);
        std::string product = env("BOARD_PRODUCT");
        boardLog("boot " + std::to_string(boots) + (product.empty() ? "" : " (product " + product + ")"));
        runHooks();
        if (!firmware.empty()) startFirmware();
    }

    void startFirmware() {
        // A child in fresh PID and mount namespaces: killing it ends every process of the firmware.
        long p = syscall(SYS_clone, CLONE_NEWPID | CLONE_NEWNS | SIGCHLD, nullptr, nullptr, nullptr, nullptr);
        if (p < 0) {
            boardLog(std::string("cannot start firmware: ") + strerror(errno));
            return;
        }
        if (p == 0) firmwareInit();
        firmwarePid = static_cast<pid_t>(p);
        boardLog("firmware started: " + firmware);
    }

    // PID 1 of the firmware, as the device's init: starts the boot command,
    // reaps every orphan and stays when the command ends (a dead daemon is
    // the watchdog's business), until the board resets.
    [[noreturn]] void firmwareInit() {
        prctl(PR_SET_NAME, "fwinit", 0, 0, 0);
        mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr);
        mount("proc", "/proc", "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC, nullptr);
        protectKernelKnobs();
        std::string console = std::string(kState) + "/console.log";
        int fd = open(console.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        int nul = open("/dev/null", O_RDONLY | O_CLOEXEC);
        // A plain command line replaces the shell, so that the daemon is the
        // init's own child as on the device.
        const bool plain = firmware.find_first_of(";&|<>()$`\\\"'\n*?[#~={}") == std::string::npos;
        const std::string command = plain ? "exec " + firmware : firmware;
        pid_t child = fork();
        if (child == 0) {
            sigset_t none;
            sigemptyset(&none);
            sigprocmask(SIG_SETMASK, &none, nullptr);
            if (nul >= 0) dup2(nul, 0);
            if (fd >= 0) {
                dup2(fd, 1);
                dup2(fd, 2);
            }
            setsid();
            execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        if (fd >= 0) close(fd);
        if (nul >= 0) close(nul);
        if (child < 0) boardLog(std::string("cannot start the firmware: ") + strerror(errno));
        // SIGCHLD stays blocked (as in the board's init): waiting for it wakes
        // this process when an orphan arrives while it has no children.
        sigset_t chld;
        sigemptyset(&chld);
        sigaddset(&chld, SIGCHLD);
        for (;;) {
            int st = 0;
            const pid_t w = wait(&st);
            if (w == child) boardLog("firmware exited: status " + std::to_string(statusCode(st)));
            if (w < 0 && errno == ECHILD) sigwaitinfo(&chld, nullptr);
        }
    }

    // At a reset the board's devices lose power first: the GPIO driver ends
    // before the firmware, so that the firmware's end is not taken for a
    // watchdog that is no longer fed.
    void powerOffDevices() {
        std::ifstream f("/dev/.boardgpio.pid");
        pid_t pid = 0;
        if (!(f >> pid) || pid <= 1) return;
        std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
        std::string name;
        if (!(comm >> name) || name != "boardgpio") return;
        kill(pid, SIGKILL);
        // Normally this process's child (an orphan of its boot hook).
        if (waitpid(pid, nullptr, 0) == pid) return;
        for (int i = 0; i < 200 && kill(pid, 0) == 0; ++i) usleep(10000);
    }

    void stopFirmware() {
        if (firmwarePid <= 0) return;
        kill(firmwarePid, SIGKILL);
        int st = 0;
        while (waitpid(firmwarePid, &st, 0) < 0 && errno == EINTR) {
        }
        firmwarePid = 0;
    }

    void reboot() {
        if (firmware.empty()) {
            boardLog("reboot requested (no firmware to restart)");
            return;
        }
        boardLog("reboot");
        powerOffDevices();
        stopFirmware();
        runWait({env("HUB_SOURCE") + "/board/setup", "fresh-tmp"});
        emptyDir("/dev/shm");
        emptyDir("/dev/mqueue");
        runWait({"ipcrm", "--all"});
        boot();
    }

    void pumpWatch() {
        if (!watch) return;
        const char* names[2] = {"board.log", "console.log"};
        for (int i = 0; i < 2; ++i) {
            std::string p = std::string(kState) + "/" + names[i];
            int fd = open(p.c_str(), O_RDONLY | O_CLOEXEC);
            if (fd < 0) continue;
            char buf[4096];
            ssize_t n;
            while ((n = pread(fd, buf, sizeof buf, watchOff[i])) > 0) {
                ssize_t off = 0;
                while (off < n) {
                    ssize_t w = write(2, buf + off, static_cast<size_t>(n - off));
                    if (w <= 0) break;
                    off += w;
                }
                watchOff[i] += n;
            }
            close(fd);
        }
    }

    void handleCtl() {
        char buf[256];
        ssize_t n = read(ctlFd, buf, sizeof buf - 1);
        if (n <= 0) return;
        buf[n] = 0;
        if (strstr(buf, "reboot")) reboot();
    }

    int run() {
        sigset_t set;
        sigemptyset(&set);
        sigaddset(&set, SIGCHLD);
        sigprocmask(SIG_BLOCK, &set, nullptr);
        sigFd = signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK);

        makeRoot();
        setenv("BOARD_STATE", kState, 1);
        int rc = runWait({env("HUB_SOURCE") + "/board/setup"});
        if (rc != 0) {
            fprintf(stderr, "boardinit: board set-up failed (%d)\n", rc);
            return 125;
        }
        protectKernelKnobs();
        mkfifo(kCtl, 0622);
        ctlFd = open(kCtl, O_RDWR | O_NONBLOCK | O_CLOEXEC);
        if (env("BOARD_WATCH") == "1") {
            // Start watching from the current end so an old log is not replayed.
            for (int i = 0; i < 2; ++i) {
                struct stat sb{};
                std::string p = std::string(kState) + (i ? "/console.log" : "/board.log");
                if (stat(p.c_str(), &sb) == 0) watchOff[i] = sb.st_size;
            }
        }
        boot();

        sessionPid = fork();
        if (sessionPid == 0) execChild(session, "sandbox");
        int status = 1;
        for (;;) {
            pumpWatch();
            pollfd fds[2] = {{sigFd, POLLIN, 0}, {ctlFd, POLLIN, 0}};
            int n = poll(fds, 2, watch ? 200 : -1);
            if (n < 0 && errno != EINTR) break;
            if (fds[1].revents & POLLIN) handleCtl();
            if (fds[0].revents & POLLIN) {
                signalfd_siginfo si;
                while (read(sigFd, &si, sizeof si) > 0) {
                }
            }
            bool sessionDone = false;
            for (;;) {
                int st = 0;
                pid_t w = waitpid(-1, &st, WNOHANG);
                if (w <= 0) break;
                if (w == sessionPid) {
                    status = statusCode(st);
                    sessionDone = true;
                } else if (w == firmwarePid) {
                    firmwarePid = 0;
                }
            }
            if (sessionDone) break;
        }
        pumpWatch();
        kill(-1, SIGKILL);
        while (wait(nullptr) > 0 || errno == EINTR) {
        }
        return status;
    }
};

}  // namespace

int main(int argc, char** argv) {
    if (getpid() != 1) {
        fprintf(stderr, "boardinit: runs only as the first process of a board (use board/sandbox)\n");
        return 2;
    }
    if (argc < 2) {
        fprintf(stderr, "usage: boardinit COMMAND [ARG...]\n");
        return 2;
    }
    // The system clock is not namespaced: nothing on the board may set it
    // (board/sandbox started this process without CAP_SYS_TIME already).
    if (prctl(PR_CAPBSET_DROP, CAP_SYS_TIME, 0, 0, 0) != 0) {
        fprintf(stderr, "boardinit: cannot drop CAP_SYS_TIME: %s\n", strerror(errno));
        return 125;
    }
    Board b;
    for (int i = 1; i < argc; ++i) b.session.emplace_back(argv[i]);
    return b.run();
}
