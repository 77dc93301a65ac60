// The board's DHCP client is busybox's udhcpc, which knows nothing of
// hubcfgd's IPC queue. This relay speaks the queue for it:
//
//   dhcpc-relay report EVENT   (from /etc/udhcpc.script) sends the client's
//                              status (state, address, mask, router, DNS from
//                              udhcpc's environment) to hubcfgd;
//   dhcpc-relay serve PID      hands hubcfgd's commands to the client PID as
//                              signals (renew: SIGUSR1; restart: SIGUSR2 then
//                              SIGUSR1; reset: SIGUSR2) and reports "not
//                              running" when the client has ended. One relay
//                              at a time.
#include <arpa/inet.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/ipc.h>
#include <sys/msg.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "httpd_ipc.h"
#include "lan.h"

namespace {

int queue() { return msgget(HTTPD_IPC_KEY, 0); }

// The first word of an environment variable as an address (0 when none).
uint32_t envAddr(const char *name, int word) {
    const char *v = std::getenv(name);
    if (v == nullptr) return 0;
    std::string s(v);
    size_t pos = 0;
    for (int i = 0; i <= word; ++i) {
        pos = s.find_first_not_of(" \t", pos);
        if (pos == std::string::npos) return 0;
        const size_t end = s.find_first_of(" \t", pos);
        if (i == word) {
            const std::string w = s.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
            in_addr a{};
            return inet_pton(AF_INET, w.c_str(), &a) == 1 ? a.s_addr : 0;
        }
        if (end == std::string::npos) return 0;
        pos = end;
    }
    return 0;
}

int report(const DHCPC_STATUS &st) {
    const int q = queue();
    if (q < 0) return 1;
    HTTPD_IPC_MSG m{};
    m.mtype = HTTPD_IPC_DEST_DAEMON;
    const HTTPD_IPC_HDR h{HTTPD_IPC_MAGIC, HTTPD_IPC_VERSION, HTTPD_IPC_DEST_DAEMON, LAN_DHCPC_IPC_MODULE,
                          LAN_DHCPC_IPC_TYPE, 0};
    std::memcpy(m.text, &h, sizeof h);
    std::memcpy(m.text + sizeof h, &st, sizeof st);
    return msgsnd(q, &m, sizeof h + sizeof st, IPC_NOWAIT) == 0 ? 0 : 1;
}

int reportEvent(const char *event) {
    DHCPC_STATUS st{};
    const std::string e(event);
    if (e == "bound" || e == "renew") {
        st.state = DHCPC_STATE_BOUND;
        st.ip = envAddr("ip", 0);
        st.mask = envAddr("subnet", 0);
        st.gateway = envAddr("router", 0);
        st.dns1 = envAddr("dns", 0);
        st.dns2 = envAddr("dns", 1);
    } else if (e == "leasefail" || e == "nak") {
        st.state = DHCPC_STATE_RUNNING;
    } else {
        return 2;
    }
    return report(st);
}

int reportState(uint8_t state) {
    DHCPC_STATUS st{};
    st.state = state;
    return report(st);
}

int serve(pid_t client) {
    const int lock = open("/tmp/dhcpc-relay.lock", O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (lock < 0 || flock(lock, LOCK_EX | LOCK_NB) != 0) return 0;  // one relay serves already
    while (kill(client, 0) == 0 || errno == EPERM) {
        const int q = queue();
        HTTPD_IPC_MSG m{};
        const ssize_t n = q < 0 ? -1 : msgrcv(q, &m, sizeof m.text, LAN_DHCPC_IPC_MODULE, IPC_NOWAIT);
        if (n >= static_cast<ssize_t>(HTTPD_IPC_HDR_LEN + 1)) {
            HTTPD_IPC_HDR h;
            std::memcpy(&h, m.text, sizeof h);
            if (h.magic == HTTPD_IPC_MAGIC && h.ipcType == LAN_DHCPC_IPC_TYPE) {
                switch (m.text[HTTPD_IPC_HDR_LEN]) {
                    case DHCPC_CMD_RENEW:
                        kill(client, SIGUSR1);
                        break;
                    case DHCPC_CMD_RESTART:
                        kill(client, SIGUSR2);
                        usleep(200 * 1000);
                        kill(client, SIGUSR1);
                        break;
                    case DHCPC_CMD_RESET:
                        kill(client, SIGUSR2);
                        reportState(DHCPC_STATE_RELEASED);
                        break;
                    default:
                        break;
                }
                // The client takes pending signals in no fixed order: one
                // command at a time.
                usleep(200 * 1000);
            }
            continue;
        }
        usleep(100 * 1000);
    }
    reportState(DHCPC_STATE_STOPPED);
    return 0;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc == 3 && std::strcmp(argv[1], "report") == 0) return reportEvent(argv[2]);
    if (argc == 3 && std::strcmp(argv[1], "serve") == 0) {
        char *end = nullptr;
        const long pid = std::strtol(argv[2], &end, 10);
        if (end == argv[2] || *end != '\0' || pid <= 1) return 2;
        return serve(static_cast<pid_t>(pid));
    }
    std::fprintf(stderr, "usage: dhcpc-relay report EVENT | serve PID\n");
    return 2;
}
