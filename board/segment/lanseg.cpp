// LAN segments of the simulated boards (see board/README.md, "LAN segments").
//
// A segment is a bridge ("seg") in a network namespace of its own. A holder
// process keeps that namespace: it listens on the abstract unix socket
// "hub-lanseg/NAME" of the host's network namespace, so finding a segment,
// starting one and two joiners racing for a new one need no file: binding an
// abstract name is atomic and the name vanishes with its holder. The holder
// plugs a veth pair per request (one end a port of the bridge, the other in
// the caller's network namespace) and ends, taking the namespace and the
// bridge with it, once no port and no connection is left.
//
//   lanseg join NAME IFNAME [--ip ADDR/PREFIX] [--host HOSTNAME] -- COMMAND...
//       runs COMMAND in a new network namespace whose IFNAME is plugged into
//       segment NAME. --host makes COMMAND a LAN host: its own mount, UTS, IPC
//       and PID namespaces, private /tmp and /run, IFNAME up.
//   lanseg capture NAME FILE [-- COMMAND...]
//       writes every frame entering segment NAME to FILE (pcap) while COMMAND
//       runs on the host, or until SIGINT/SIGTERM without a COMMAND.
//   lanseg frames FILE      one line per captured frame
//   lanseg dests FILE       the addresses the captured frames were sent to
//
// Every process started here runs without CAP_SYS_TIME (the system clock is
// not namespaced: a board must not set the host's).
#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/if_packet.h>
#include <net/ethernet.h>
#include <net/if.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <linux/capability.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace {

constexpr const char* kBridge = "seg";
constexpr int kIdleStartMs = 5000;  // a holder nobody ever reached ends after this

[[noreturn]] void fail(const std::string& what) {
    fprintf(stderr, "lanseg: %s\n", what.c_str());
    exit(1);
}

[[noreturn]] void failErrno(const std::string& what) { fail(what + ": " + strerror(errno)); }

bool validName(std::string_view s, size_t max) {
    if (s.empty() || s.size() > max) return false;
    for (char c : s)
        if (!(isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' || c == '.')) return false;
    return true;
}

long nowMs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
}

// The system clock is global: nothing started from here may set it.
void dropClockCapability() {
    if (prctl(PR_CAPBSET_DROP, CAP_SYS_TIME, 0, 0, 0) != 0) failErrno("cannot drop CAP_SYS_TIME");
}

std::string ipProgram() {
    for (const char* p : {"/usr/sbin/ip", "/sbin/ip", "/usr/bin/ip", "/bin/ip"})
        if (access(p, X_OK) == 0) return p;
    return "ip";
}

// Runs argv with stdin/stdout on /dev/null; its stderr goes to errFd (or
// /dev/null). Returns the status code.
int run(const std::vector<std::string>& args, int errFd = -1) {
    pid_t p = fork();
    if (p < 0) return 127;
    if (p == 0) {
        int nul = open("/dev/null", O_RDWR);
        dup2(nul, 0);
        dup2(nul, 1);
        dup2(errFd >= 0 ? errFd : nul, 2);
        std::vector<char*> av;
        for (auto& a : args) av.push_back(const_cast<char*>(a.c_str()));
        av.push_back(nullptr);
        execvp(av[0], av.data());
        _exit(127);
    }
    int st = 0;
    while (waitpid(p, &st, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
}

int ip(std::vector<std::string> args, int errFd = -1) {
    args.insert(args.begin(), ipProgram());
    return run(args, errFd);
}

// Runs ip's commands, one a line, in one ip process (ip -batch); stops at the
// first that fails. Returns the status code.
int ipBatch(const std::string& commands, int errFd = -1) {
    int in[2];
    if (pipe2(in, O_CLOEXEC) != 0) return 127;
    pid_t p = fork();
    if (p < 0) return 127;
    if (p == 0) {
        int nul = open("/dev/null", O_RDWR);
        dup2(in[0], 0);
        dup2(nul, 1);
        dup2(errFd >= 0 ? errFd : nul, 2);
        const std::string prog = ipProgram();
        execl(prog.c_str(), prog.c_str(), "-batch", "-", static_cast<char*>(nullptr));
        _exit(127);
    }
    close(in[0]);
    // A few short lines: the pipe takes them whole.
    const ssize_t w = write(in[1], commands.data(), commands.size());
    close(in[1]);
    int st = 0;
    while (waitpid(p, &st, 0) < 0 && errno == EINTR) {
    }
    if (w != static_cast<ssize_t>(commands.size())) return 127;
    return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
}

sockaddr_un segmentAddress(const std::string& name, socklen_t& len) {
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    const std::string path = "hub-lanseg/" + name;
    memcpy(a.sun_path + 1, path.data(), path.size());  // abstract: leading NUL
    len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + path.size());
    return a;
}

// --- The holder -------------------------------------------------------------

struct Client {
    int fd;
    std::string in;
};

// Interfaces of this namespace other than the loopback and the bridge.
int portCount() {
    int n = 0;
    if (struct if_nameindex* list = if_nameindex()) {
        for (struct if_nameindex* i = list; i->if_index != 0; ++i)
            if (strcmp(i->if_name, "lo") != 0 && strcmp(i->if_name, kBridge) != 0) ++n;
        if_freenameindex(list);
    }
    return n;
}

// Plugs a new veth pair: port pN of the bridge here, IFNAME in the network
// namespace of process pid. Returns "" or what went wrong.
std::string plug(pid_t pid, const std::string& ifname, unsigned& counter) {
    const std::string port = "p" + std::to_string(++counter);
    int errPipe[2];
    if (pipe2(errPipe, O_CLOEXEC) != 0) return "cannot make a pipe";
    std::string err;
    const int rc = ipBatch("link add " + port + " type veth peer name " + ifname + " netns " + std::to_string(pid) +
                               "\nlink set " + port + " addrgenmode none master " + kBridge + " up\n",
                           errPipe[1]);
    if (rc != 0) ip({"link", "del", port});
    close(errPipe[1]);
    char buf[256];
    ssize_t n;
    while ((n = read(errPipe[0], buf, sizeof buf)) > 0) err.append(buf, static_cast<size_t>(n));
    close(errPipe[0]);
    if (rc == 0) return "";
    while (!err.empty() && (err.back() == '\n' || err.back() == ' ')) err.pop_back();
    for (char& c : err)
        if (c == '\n') c = ' ';
    return err.empty() ? "ip failed with status " + std::to_string(rc) : err;
}

// The holder: fd 3 is its listening socket (bound in the host's network
// namespace before this process left it).
[[noreturn]] void serve(const std::string& name) {
    const int listener = 3;
    prctl(PR_SET_PDEATHSIG, 0, 0, 0, 0);
    std::string setupError;
    if (unshare(CLONE_NEWNET) != 0) {
        setupError = std::string("cannot make the segment's namespace: ") + strerror(errno);
    } else if (ipBatch(std::string("link set lo up\n") + "link add " + kBridge +
                       " type bridge stp_state 0 forward_delay 0 mcast_snooping 0\n" + "link set " + kBridge +
                       " addrgenmode none up\n") != 0) {
        setupError = "cannot make the segment's bridge";
    }
    signal(SIGPIPE, SIG_IGN);
    std::vector<Client> clients;
    unsigned counter = 0;
    bool used = false;
    const long start = nowMs();
    for (;;) {
        std::vector<pollfd> fds{{listener, POLLIN, 0}};
        for (auto& c : clients) fds.push_back({c.fd, POLLIN, 0});
        poll(fds.data(), fds.size(), 200);
        if (fds[0].revents & POLLIN) {
            int c = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (c >= 0) {
                clients.push_back({c, ""});
                used = true;
            }
        }
        for (size_t i = 1; i < fds.size(); ++i) {
            if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            Client& c = clients[i - 1];
            char buf[128];
            ssize_t n = read(c.fd, buf, sizeof buf);
            if (n <= 0 || c.in.size() + static_cast<size_t>(n) > 256) {
                close(c.fd);
                c.fd = -1;
                continue;
            }
            c.in.append(buf, static_cast<size_t>(n));
            size_t nl;
            while (c.fd >= 0 && (nl = c.in.find('\n')) != std::string::npos) {
                const std::string req = c.in.substr(0, nl);
                c.in.erase(0, nl + 1);
                std::string reply;
                ucred cred{};
                socklen_t cl = sizeof cred;
                if (!setupError.empty()) {
                    reply = "error " + setupError;
                } else if (req == "use") {
                    reply = "ok " + std::to_string(getpid());
                } else if (req.rfind("plug ", 0) == 0 && validName(req.substr(5), IFNAMSIZ - 1) &&
                           getsockopt(c.fd, SOL_SOCKET, SO_PEERCRED, &cred, &cl) == 0) {
                    const std::string err = plug(cred.pid, req.substr(5), counter);
                    reply = err.empty() ? "ok" : "error cannot plug " + req.substr(5) + ": " + err;
                } else {
                    reply = "error bad request";
                }
                reply += '\n';
                if (write(c.fd, reply.data(), reply.size()) < 0) {
                    close(c.fd);
                    c.fd = -1;
                }
            }
        }
        std::erase_if(clients, [](const Client& c) { return c.fd < 0; });
        if (clients.empty() && (used || nowMs() - start > kIdleStartMs) && portCount() == 0) {
            // Unbinds the name first: a joiner that connected meanwhile sees
            // its connection reset and starts a new segment.
            close(listener);
            _exit(0);
        }
    }
    (void)name;
}

// Starts a holder for NAME unless one exists: true when this call bound the name.
bool startHolder(const std::string& name) {
    socklen_t len;
    const sockaddr_un addr = segmentAddress(name, len);
    int s = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0) failErrno("socket");
    if (bind(s, reinterpret_cast<const sockaddr*>(&addr), len) != 0) {
        close(s);
        if (errno == EADDRINUSE) return false;
        failErrno("cannot start segment " + name);
    }
    if (listen(s, 64) != 0) failErrno("listen");
    pid_t p = fork();
    if (p < 0) failErrno("fork");
    if (p == 0) {
        // Detached from the caller: its own session, no terminal, nothing of
        // the caller's output pipes (a test harness waits for those to close).
        if (fork() != 0) _exit(0);
        setsid();
        if (chdir("/") != 0) _exit(1);
        int nul = open("/dev/null", O_RDWR);
        dup2(nul, 0);
        dup2(nul, 1);
        dup2(nul, 2);
        if (s != 3) dup2(s, 3);
        fcntl(3, F_SETFD, 0);  // the listener survives the exec
        close_range(4, ~0U, 0);
        execl("/proc/self/exe", "lanseg", "serve", name.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    close(s);
    while (waitpid(p, nullptr, 0) < 0 && errno == EINTR) {
    }
    return true;
}

// Tells segment NAME's holder (started when there is none) of a new user and
// returns the connection, still open; *holder is the holder's PID.
int use(const std::string& name, pid_t* holder = nullptr) {
    const std::string req = "use";
    socklen_t len;
    const sockaddr_un addr = segmentAddress(name, len);
    for (int attempt = 0; attempt < 50; ++attempt) {
        int s = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (s < 0) failErrno("socket");
        if (connect(s, reinterpret_cast<const sockaddr*>(&addr), len) != 0) {
            close(s);
            if (errno != ECONNREFUSED && errno != ENOENT) failErrno("cannot reach segment " + name);
            // Another joiner may hold the name between its bind and its
            // listen: give it a moment.
            if (!startHolder(name)) usleep(10000);
            continue;
        }
        const std::string line = req + "\n";
        std::string reply;
        if (write(s, line.data(), line.size()) == static_cast<ssize_t>(line.size())) {
            char c;
            while (read(s, &c, 1) == 1 && c != '\n') reply += c;
        }
        if (reply.rfind("ok ", 0) == 0) {
            if (holder) *holder = static_cast<pid_t>(atol(reply.c_str() + 3));
            return s;
        }
        close(s);
        if (!reply.empty()) fail("segment " + name + ": " + (reply.rfind("error ", 0) == 0 ? reply.substr(6) : reply));
        // The holder ended just as this connected: start over.
        usleep(20000);
    }
    fail("cannot reach segment " + name);
}

// --- LAN hosts ----------------------------------------------------------------

void mkdirs(const std::string& path) {
    for (size_t p = path.find('/', 1);; p = path.find('/', p + 1)) {
        mkdir(path.substr(0, p).c_str(), 0755);
        if (p == std::string::npos) break;
    }
}

bool under(const std::string& path, const char* dir) {
    const size_t n = strlen(dir);
    return path.compare(0, n, dir) == 0 && (path.size() == n || path[n] == '/');
}

// In the host's first process (PID 1 of its namespace): its own /proc, /sys,
// /tmp and /run; global kernel settings read-only; the working directory
// stays reachable when it was under /tmp or /run.
void makeHostFiles(const std::string& hostname) {
    char cwdBuf[4096];
    const std::string cwd = getcwd(cwdBuf, sizeof cwdBuf) ? cwdBuf : "/";
    const int cwdFd = open(".", O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) failErrno("cannot make mounts private");
    if (mount("proc", "/proc", "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC, nullptr) != 0) failErrno("cannot mount /proc");
    umount2("/sys", MNT_DETACH);
    mount("lanhost-sys", "/sys", "sysfs", MS_RDONLY | MS_NOSUID | MS_NODEV | MS_NOEXEC, nullptr);
    // The fresh /tmp and /run go on top of what was there: the working
    // directory's mount stays attached below, so that it can still be bound
    // (older kernels refuse a bind from a detached mount).
    for (const char* d : {"/tmp", "/run"}) {
        if (mount("lanhost-tmp", d, "tmpfs", MS_NOSUID | MS_NODEV, strcmp(d, "/tmp") == 0 ? "mode=1777" : "mode=755") != 0)
            failErrno(std::string("cannot mount ") + d);
    }
    if ((under(cwd, "/tmp") || under(cwd, "/run")) && cwdFd >= 0) {
        mkdirs(cwd);
        const std::string from = "/proc/self/fd/" + std::to_string(cwdFd);
        if (mount(from.c_str(), cwd.c_str(), nullptr, MS_BIND | MS_REC, nullptr) != 0)
            failErrno("cannot keep the working directory " + cwd);
    }
    if (cwdFd >= 0) close(cwdFd);
    if (chdir(cwd.c_str()) != 0 && chdir("/") != 0) failErrno("chdir");
    auto readOnly = [](const char* path) {
        if (mount(path, path, nullptr, MS_BIND | MS_REC, nullptr) == 0)
            mount(nullptr, path, nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr);
    };
    readOnly("/proc/sys");
    if (mount("/proc/sys/net", "/proc/sys/net", nullptr, MS_BIND, nullptr) == 0)
        mount(nullptr, "/proc/sys/net", nullptr, MS_BIND | MS_REMOUNT, nullptr);
    readOnly("/proc/sysrq-trigger");
    sethostname(hostname.data(), hostname.size());
}

int statusCode(int st) { return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st); }

[[noreturn]] void execCommand(char** argv) {
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    execvp(argv[0], argv);
    fprintf(stderr, "lanseg: cannot run %s: %s\n", argv[0], strerror(errno));
    _exit(127);
}

int join(int argc, char** argv) {
    if (argc < 2) fail("usage: lanseg join NAME IFNAME [--ip ADDR/PREFIX] [--host HOSTNAME] -- COMMAND...");
    const std::string name = argv[0], ifname = argv[1];
    std::string addr, host;
    bool isHost = false;
    int i = 2;
    for (; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--") {
            ++i;
            break;
        }
        if (a == "--ip" && i + 1 < argc) {
            addr = argv[++i];
        } else if (a == "--host" && i + 1 < argc) {
            isHost = true;
            host = argv[++i];
        } else {
            fail("unknown option " + a);
        }
    }
    if (i >= argc) fail("no command");
    if (!validName(name, 64)) fail("bad segment name '" + name + "' (letters, digits, '-', '_', '.'; at most 64)");
    if (!validName(ifname, IFNAMSIZ - 1)) fail("bad interface name '" + ifname + "'");
    if (addr.find_first_not_of("0123456789abcdefABCDEF.:/") != std::string::npos)
        fail("bad address '" + addr + "' (ADDR/PREFIX)");
    char** command = argv + i;

    const int hostNs = open("/proc/self/ns/net", O_RDONLY | O_CLOEXEC);
    if (hostNs < 0) failErrno("cannot open the network namespace");
    if (unshare(CLONE_NEWNET) != 0) failErrno("cannot make a network namespace");
    const int ownNs = open("/proc/self/ns/net", O_RDONLY | O_CLOEXEC);
    // The segment's socket lives in the host's namespace: each attempt
    // connects from there and asks for the plug from this process's own
    // namespace, where the holder (finding it through this PID) puts IFNAME.
    int conn = -1;
    for (int attempt = 0; attempt < 50 && conn < 0; ++attempt) {
        if (setns(hostNs, CLONE_NEWNET) != 0) failErrno("setns");
        int s = use(name);
        if (setns(ownNs, CLONE_NEWNET) != 0) failErrno("setns");
        const std::string line = "plug " + ifname + "\n";
        std::string reply;
        if (write(s, line.data(), line.size()) == static_cast<ssize_t>(line.size())) {
            char c;
            while (read(s, &c, 1) == 1 && c != '\n') reply += c;
        }
        if (reply == "ok") {
            conn = s;
            break;
        }
        close(s);
        if (!reply.empty()) fail("segment " + name + ": " + (reply.rfind("error ", 0) == 0 ? reply.substr(6) : reply));
        usleep(20000);
    }
    if (conn < 0) fail("cannot reach segment " + name);
    close(hostNs);
    close(ownNs);
    std::string setup = "link set lo up\n";
    if (!addr.empty()) setup += "addr add " + addr + " dev " + ifname + "\n";
    if (isHost || !addr.empty()) setup += "link set " + ifname + " up\n";
    if (ipBatch(setup, 2) != 0) fail("cannot set up " + ifname + (addr.empty() ? "" : " with the address " + addr));
    close(conn);  // the port keeps the segment from here
    dropClockCapability();
    if (!isHost) execCommand(command);

    if (unshare(CLONE_NEWNS | CLONE_NEWUTS | CLONE_NEWIPC | CLONE_NEWPID) != 0) failErrno("cannot make the host's namespaces");
    sigset_t block;
    sigemptyset(&block);
    sigaddset(&block, SIGINT);
    sigaddset(&block, SIGTERM);
    sigaddset(&block, SIGHUP);
    sigprocmask(SIG_BLOCK, &block, nullptr);
    pid_t init = fork();
    if (init < 0) failErrno("fork");
    if (init == 0) {
        // PID 1 of the host: when it ends, every process of the host ends.
        prctl(PR_SET_PDEATHSIG, SIGKILL, 0, 0, 0);
        makeHostFiles(host);
        pid_t child = fork();
        if (child < 0) failErrno("fork");
        if (child == 0) execCommand(command);
        // As an init: forwards a stop request, reaps orphans, ends with the command.
        sigset_t set;
        sigemptyset(&set);
        sigaddset(&set, SIGCHLD);
        sigaddset(&set, SIGINT);
        sigaddset(&set, SIGTERM);
        sigaddset(&set, SIGHUP);
        sigprocmask(SIG_BLOCK, &set, nullptr);
        for (;;) {
            int st = 0;
            pid_t w;
            while ((w = waitpid(-1, &st, WNOHANG)) > 0)
                if (w == child) _exit(statusCode(st));
            siginfo_t si{};
            if (sigwaitinfo(&set, &si) > 0 && si.si_signo != SIGCHLD) kill(child, si.si_signo);
        }
    }
    // Forwards a stop request to the host's init (which passes it on). Ends
    // with _exit: after unshare(CLONE_NEWPID) this process can make no thread,
    // which the leak checker's exit hook would need.
    for (;;) {
        int st = 0;
        if (waitpid(init, &st, WNOHANG) == init) {
            fflush(nullptr);
            _exit(statusCode(st));
        }
        timespec t{0, 100000000};
        siginfo_t si{};
        if (sigtimedwait(&block, &si, &t) > 0) kill(init, si.si_signo);
    }
}

// --- Capture --------------------------------------------------------------------

struct PcapHeader {
    uint32_t magic, versionAndMinor, thiszone, sigfigs, snaplen, linktype;
};
struct PcapRecord {
    uint32_t sec, usec, incl, orig;
};
static_assert(sizeof(PcapHeader) == 24 && sizeof(PcapRecord) == 16);

int capture(int argc, char** argv) {
    if (argc < 2) fail("usage: lanseg capture NAME FILE [-- COMMAND...]");
    const std::string name = argv[0], file = argv[1];
    char** command = nullptr;
    if (argc > 2) {
        if (std::string(argv[2]) != "--" || argc < 4) fail("usage: lanseg capture NAME FILE [-- COMMAND...]");
        command = argv + 3;
    }
    if (!validName(name, 64)) fail("bad segment name '" + name + "'");
    const int hostNs = open("/proc/self/ns/net", O_RDONLY | O_CLOEXEC);
    if (hostNs < 0) failErrno("cannot open the network namespace");
    pid_t holder = 0;
    const int conn = use(name, &holder);  // held open: the segment stays while capturing
    const std::string nsPath = "/proc/" + std::to_string(holder) + "/ns/net";
    const int segNs = open(nsPath.c_str(), O_RDONLY | O_CLOEXEC);
    if (segNs < 0 || setns(segNs, CLONE_NEWNET) != 0) failErrno("cannot enter segment " + name);
    close(segNs);
    const int sock = socket(AF_PACKET, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, htons(ETH_P_ALL));
    if (sock < 0) failErrno("cannot open a packet socket");
    int one = 1;
    setsockopt(sock, SOL_PACKET, PACKET_AUXDATA, &one, sizeof one);
    int rcvbuf = 4 << 20;
    setsockopt(sock, SOL_SOCKET, SO_RCVBUF, &rcvbuf, sizeof rcvbuf);
    const unsigned bridgeIndex = if_nametoindex(kBridge);
    if (setns(hostNs, CLONE_NEWNET) != 0) failErrno("setns");
    close(hostNs);

    FILE* out = fopen(file.c_str(), "wb");
    if (!out) failErrno("cannot write " + file);
    const PcapHeader h{0xa1b2c3d4, 2u | (4u << 16), 0, 0, 65535, 1};
    fwrite(&h, sizeof h, 1, out);
    fflush(out);

    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGCHLD);
    sigprocmask(SIG_BLOCK, &set, nullptr);
    const int sigFd = signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK);
    pid_t child = -1;
    int status = 0;
    if (command) {
        child = fork();
        if (child < 0) failErrno("fork");
        if (child == 0) {
            dropClockCapability();
            execCommand(command);
        }
    }

    auto drain = [&] {
        for (;;) {
            uint8_t buf[65536 + 4];
            uint8_t ctl[CMSG_SPACE(sizeof(tpacket_auxdata))];
            sockaddr_ll from{};
            iovec iov{buf, 65536};
            msghdr m{};
            m.msg_name = &from;
            m.msg_namelen = sizeof from;
            m.msg_iov = &iov;
            m.msg_iovlen = 1;
            m.msg_control = ctl;
            m.msg_controllen = sizeof ctl;
            ssize_t n = recvmsg(sock, &m, MSG_TRUNC);
            if (n < 0) return;
            // Each frame enters the segment through exactly one port: what
            // leaves through the others and what reaches the bridge itself
            // are the same frame again.
            if (from.sll_pkttype == PACKET_OUTGOING || static_cast<unsigned>(from.sll_ifindex) == bridgeIndex) continue;
            size_t orig = static_cast<size_t>(n), incl = std::min<size_t>(orig, 65536);
            for (cmsghdr* c = CMSG_FIRSTHDR(&m); c; c = CMSG_NXTHDR(&m, c)) {
                if (c->cmsg_level != SOL_PACKET || c->cmsg_type != PACKET_AUXDATA) continue;
                tpacket_auxdata aux;
                memcpy(&aux, CMSG_DATA(c), sizeof aux);
                if ((aux.tp_status & TP_STATUS_VLAN_VALID) && incl >= 12) {
                    // The tag was taken off by the device: put it back.
                    const uint16_t tpid = htons((aux.tp_status & TP_STATUS_VLAN_TPID_VALID) ? aux.tp_vlan_tpid : ETH_P_8021Q);
                    const uint16_t tci = htons(aux.tp_vlan_tci);
                    memmove(buf + 16, buf + 12, incl - 12);
                    memcpy(buf + 12, &tpid, 2);
                    memcpy(buf + 14, &tci, 2);
                    incl += 4;
                    orig += 4;
                }
            }
            timespec ts{};
            clock_gettime(CLOCK_REALTIME, &ts);
            const PcapRecord r{static_cast<uint32_t>(ts.tv_sec), static_cast<uint32_t>(ts.tv_nsec / 1000),
                               static_cast<uint32_t>(incl), static_cast<uint32_t>(orig)};
            fwrite(&r, sizeof r, 1, out);
            fwrite(buf, 1, incl, out);
            fflush(out);
        }
    };
    for (;;) {
        pollfd fds[2] = {{sock, POLLIN, 0}, {sigFd, POLLIN, 0}};
        poll(fds, 2, -1);
        drain();
        bool done = false;
        signalfd_siginfo si;
        while (read(sigFd, &si, sizeof si) == sizeof si) {
            if (si.ssi_signo == SIGCHLD) {
                int st = 0;
                if (child > 0 && waitpid(child, &st, WNOHANG) == child) {
                    status = statusCode(st);
                    done = true;
                }
            } else if (child > 0) {
                kill(child, static_cast<int>(si.ssi_signo));
            } else {
                done = true;
            }
        }
        if (done) break;
    }
    usleep(50000);  // frames still on their way through the bridge
    drain();
    fclose(out);
    close(conn);
    return status;
}

// --- Reading a capture ------------------------------------------------------------

std::string mac(const uint8_t* p) {
    char b[18];
    snprintf(b, sizeof b, "%02x:%02x:%02x:%02x:%02x:%02x", p[0], p[1], p[2], p[3], p[4], p[5]);
    return b;
}

std::string ipv4(const uint8_t* p) {
    char b[INET_ADDRSTRLEN];
    inet_ntop(AF_INET, p, b, sizeof b);
    return b;
}

std::string ipv6(const uint8_t* p) {
    char b[INET6_ADDRSTRLEN];
    inet_ntop(AF_INET6, p, b, sizeof b);
    return b;
}

uint16_t be16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }

struct Frame {
    std::string line;  // see board/README.md
    std::string dest;  // address the frame was sent to ("" when none)
};

Frame describe(const uint8_t* f, size_t n) {
    Frame out;
    if (n < 14) {
        out.line = "short " + std::to_string(n);
        return out;
    }
    out.line = mac(f + 6) + " " + mac(f);
    size_t off = 12;
    uint16_t type = be16(f + off);
    while ((type == 0x8100 || type == 0x88a8) && n >= off + 6) {
        out.line += " vlan " + std::to_string(be16(f + off + 2) & 0x0fff);
        off += 4;
        type = be16(f + off);
    }
    off += 2;
    const uint8_t* p = f + off;
    const size_t len = n - off;
    auto ports = [&](const uint8_t* l4, size_t l4len, const char* proto) {
        std::string s = std::string(" ") + proto;
        if (l4len >= 4) s += " " + std::to_string(be16(l4)) + " " + std::to_string(be16(l4 + 2));
        return s;
    };
    if (type == 0x0806 && len >= 28) {
        out.line += " arp " + std::string(be16(p + 6) == 2 ? "reply " : "request ") + ipv4(p + 14) + " " + ipv4(p + 24);
        out.dest = ipv4(p + 24);
    } else if (type == 0x0800 && len >= 20 && (p[0] >> 4) == 4) {
        const size_t ihl = (p[0] & 0x0f) * 4u;
        out.line += " ipv4 " + ipv4(p + 12) + " " + ipv4(p + 16);
        out.dest = ipv4(p + 16);
        const uint8_t proto = p[9];
        const uint8_t* l4 = p + std::min(ihl, len);
        const size_t l4len = len > ihl ? len - ihl : 0;
        if (proto == 17) out.line += ports(l4, l4len, "udp");
        else if (proto == 6) out.line += ports(l4, l4len, "tcp");
        else if (proto == 1) out.line += " icmp" + (l4len >= 1 ? " " + std::to_string(l4[0]) : "");
        else out.line += " proto " + std::to_string(proto);
    } else if (type == 0x86dd && len >= 40) {
        out.line += " ipv6 " + ipv6(p + 8) + " " + ipv6(p + 24);
        out.dest = ipv6(p + 24);
        const uint8_t next = p[6];
        if (next == 17) out.line += ports(p + 40, len - 40, "udp");
        else if (next == 6) out.line += ports(p + 40, len - 40, "tcp");
        else if (next == 58) out.line += " icmp6" + (len > 40 ? " " + std::to_string(p[40]) : "");
        else out.line += " next " + std::to_string(next);
    } else {
        char b[16];
        snprintf(b, sizeof b, " 0x%04x", type);
        out.line += b;
    }
    return out;
}

int readCapture(const char* file, bool destsOnly) {
    FILE* in = fopen(file, "rb");
    if (!in) failErrno(std::string("cannot read ") + file);
    PcapHeader h{};
    if (fread(&h, sizeof h, 1, in) != 1 || h.magic != 0xa1b2c3d4 || h.linktype != 1)
        fail(std::string(file) + ": not a capture of lanseg");
    std::set<std::string> dests;
    std::vector<uint8_t> buf;
    PcapRecord r{};
    while (fread(&r, sizeof r, 1, in) == 1) {
        if (r.incl > 65536 + 4) fail(std::string(file) + ": damaged record");
        buf.resize(r.incl);
        if (r.incl && fread(buf.data(), 1, r.incl, in) != r.incl) break;  // cut short by a running capture
        const Frame f = describe(buf.data(), buf.size());
        if (destsOnly) {
            if (!f.dest.empty()) dests.insert(f.dest);
        } else {
            printf("%s\n", f.line.c_str());
        }
    }
    for (auto& d : dests) printf("%s\n", d.c_str());
    fclose(in);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 3 && strcmp(argv[1], "serve") == 0) serve(argv[2]);
    if (argc >= 2 && strcmp(argv[1], "join") == 0) return join(argc - 2, argv + 2);
    if (argc >= 2 && strcmp(argv[1], "capture") == 0) return capture(argc - 2, argv + 2);
    if (argc == 3 && strcmp(argv[1], "frames") == 0) return readCapture(argv[2], false);
    if (argc == 3 && strcmp(argv[1], "dests") == 0) return readCapture(argv[2], true);
    fprintf(stderr,
            "usage: lanseg join NAME IFNAME [--ip ADDR/PREFIX] [--host HOSTNAME] -- COMMAND...\n"
            "       lanseg capture NAME FILE [-- COMMAND...]\n"
            "       lanseg frames FILE | lanseg dests FILE\n");
    return 2;
}
