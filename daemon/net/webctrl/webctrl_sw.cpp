// Web access control: the record's check, the proposal to the web server
// over loopback UDP, and the slot-12 operations.
//
// The answer to a proposal is taken only from the web server itself: the
// socket is connected to 127.0.0.1 and the server's port, so the kernel
// drops datagrams from any other sender. A proposal nobody answered is not
// taken as accepted: the web server may never have moved to that port, and
// storing it would lock the user out at the next start.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "poolmgr.h"
#include "syslog.h"
#include "ucl_op.h"
#include "webctrl_internal.h"

namespace {

constexpr uint32_t kLogHttpPort = 0x50F10003;
constexpr uint32_t kLogHttpsPort = 0x50F10004;
constexpr uint32_t kLogTimeout = 0x50F10005;

std::atomic<int> gServerPort{WEBCTRL_SERVER_PORT};
std::atomic<int> gWaitMsec{WEBCTRL_REPLY_WAIT_MSEC};

class Socket {
public:
    Socket() = default;
    ~Socket() {
        if (fd_ >= 0) close(fd_);
    }
    Socket(const Socket &) = delete;
    Socket &operator=(const Socket &) = delete;
    int &fd() { return fd_; }

private:
    int fd_ = -1;
};

// A non-blocking UDP socket connected to the web server.
int rac_msgWebInit(Socket &s) {
    s.fd() = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (s.fd() < 0) return -1;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(gServerPort.load()));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return connect(s.fd(), reinterpret_cast<const sockaddr *>(&to), sizeof to);
}

int rac_msgSendToWeb(int fd, const WEBCTRL_MSG &msg) {
    ssize_t n;
    do {
        n = send(fd, &msg, sizeof msg, MSG_NOSIGNAL);
    } while (n < 0 && errno == EINTR);
    if (n != static_cast<ssize_t>(sizeof msg)) {
        RAC_ERR("sendto udSockWebFD failed\n");
        return -1;
    }
    return 0;
}

// Waits for the 4-byte answer until the wait is over (returning as soon as
// it came); datagrams of another size are not an answer. A refused port (no
// web server listening) ends the wait at once.
int rac_msgRecvFromWeb(int fd, uint32_t *reply) {
    using Clock = std::chrono::steady_clock;
    const auto end = Clock::now() + std::chrono::milliseconds(gWaitMsec.load());
    for (;;) {
        unsigned char buf[16];
        const ssize_t n = recv(fd, buf, sizeof buf, 0);
        if (n == static_cast<ssize_t>(sizeof *reply)) {
            std::memcpy(reply, buf, sizeof *reply);
            return 0;
        }
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) break;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
        if (left <= 0) break;
        if (n >= 0) continue;  // a datagram of another size: read on
        pollfd p{fd, POLLIN, 0};
        poll(&p, 1, static_cast<int>(left));
    }
    RAC_ERR("recvfrom failed!\n");
    return -1;
}

bool reconnects(uint32_t cmd, uint32_t access) {
    return (cmd == WEBCTRL_CMD_HTTP_PORT && access == 0) || (cmd == WEBCTRL_CMD_HTTPS_PORT && access == 1);
}

int replyOut(UCM_MSG_INFO *info, size_t size, const char *fn, int line) {
    void *p = ucl_memMalloc(size);
    if (p == nullptr) {
        std::printf("[webctrl_error: %s:%d]malloc for pMsgInfo->pOutData failed!\n\r", fn, line);
        return -1;
    }
    std::memset(p, 0, size);
    info->pOutData = p;
    info->outSize = static_cast<int>(size);
    info->pfnFree = ucl_memFree;
    return 0;
}
#define REPLY_OUT(info, size) replyOut(info, size, __func__, __LINE__)

const UCL_FUNC_DATA kWebctrlOps[] = {
    {0, nullptr},
    {UCL_OPID(WEBCTRL_SLOT, 0x01), ucl_opfun_GetHttpCtrlData},
    {UCL_OPID(WEBCTRL_SLOT, 0x02), ucl_opfun_SetHttpCtrlData},
    {UCL_OP_END, nullptr},
};

int webctrlModInit(int slot) { return ucl_op_addMod(slot, kWebctrlOps) | ucl_op_setModCfg(slot, webctrlModCfg()); }

}  // namespace

extern "C" {

void webctrlModRegister(void) { ucl_op_registerOpApiArray(WEBCTRL_SLOT, webctrlModInit); }

void webctrl_setServer(uint16_t port, int waitMsec) {
    gServerPort = port != 0 ? port : WEBCTRL_SERVER_PORT;
    gWaitMsec = waitMsec > 0 ? waitMsec : WEBCTRL_REPLY_WAIT_MSEC;
}

uint32_t swChkFirewallHttpCtrl(const WEBCTRL_CFG *c) {
    if (c->httpPort < 1024 && c->httpPort != 80) return WEBCTRL_ERR_HTTP_PORT;
    if (c->httpsPort < 1024 && c->httpsPort != 443) return WEBCTRL_ERR_HTTPS_PORT;
    if (c->httpPort == c->httpsPort) return WEBCTRL_ERR_SAME_PORT;
    if (c->httpPort == 5001 || c->httpPort == 6001) return WEBCTRL_ERR_MANAGE_PORT;
    if (c->httpsPort == 5001 || c->httpsPort == 6001) return WEBCTRL_ERR_HTTPS_PORT_SET;
    return WEBCTRL_OK;
}

int rac_msgWebChangeWebPort(uint32_t cmd, uint32_t value, uint32_t access, uint32_t *reply) {
    Socket s;
    if (rac_msgWebInit(s) != 0) {
        RAC_ERR("rac_msgWebInit error.\n");
        return -1;
    }
    const WEBCTRL_MSG msg{cmd, value, access};
    if (rac_msgSendToWeb(s.fd(), msg) != 0) {
        RAC_ERR("rac_msgSendToWeb failed.\n");
        return -1;
    }
    return rac_msgRecvFromWeb(s.fd(), reply);
}

int swSetWebServerPort(const WEBCTRL_CFG *in, uint32_t *reconnect) {
    *reconnect = 0;
    WEBCTRL_CFG cur;
    ucGetFirewallHttpCtrl(&cur);
    const struct {
        uint32_t cmd;
        bool differs;
        uint32_t value;
    } steps[] = {
        {WEBCTRL_CMD_HTTP_PORT, in->httpPort != cur.httpPort, in->httpPort},
        {WEBCTRL_CMD_HTTPS_PORT, in->httpsPort != cur.httpsPort, in->httpsPort},
        {WEBCTRL_CMD_TIMEOUT, in->timeout != cur.timeout, in->timeout * 60u},
    };
    int result = WEBCTRL_OK;
    for (const auto &st : steps) {
        if (!st.differs) continue;
        // A time-out whose seconds do not fit the message is not sent (the
        // web server would see a wrapped value and might take it).
        if (st.cmd == WEBCTRL_CMD_TIMEOUT && in->timeout > 0xFFFFFFFFu / 60) {
            WEBCTRL_ERR("ERR_WEBCTRL_TIMEOUT_SET_FAILED\n\n\r");
            result = WEBCTRL_ERR_TIMEOUT_SET;
            continue;
        }
        uint32_t reply = 0;
        if (rac_msgWebChangeWebPort(st.cmd, st.value, in->access, &reply) != 0) {
            WEBCTRL_ERR("rac_msgWebChangeWebPort failed\n\n\r");
            return -1;
        }
        switch (reply) {
            case WEBCTRL_OK:
                webctrl::storeAccepted(st.cmd, st.value);
                if (reconnects(st.cmd, in->access)) *reconnect = 1;
                break;
            case WEBCTRL_ERR_MANAGE_PORT:
                WEBCTRL_ERR("ERR_WEBCTRL_MANAGE_PORT_SET_FAILED\n\n\r");
                return WEBCTRL_ERR_MANAGE_PORT;
            case WEBCTRL_ERR_HTTPS_PORT_SET:
                WEBCTRL_ERR("ERR_WEBCTRL_HTTPS_PORT_SET_FAILED\n\n\r");
                return WEBCTRL_ERR_HTTPS_PORT_SET;
            case WEBCTRL_ERR_TIMEOUT_SET:
                WEBCTRL_ERR("ERR_WEBCTRL_TIMEOUT_SET_FAILED\n\n\r");
                result = WEBCTRL_ERR_TIMEOUT_SET;
                break;
            default:
                // Any other refusal: not taken, and nothing after it is asked.
                WEBCTRL_ERR("web server refused command %u: %u\n\n\r", st.cmd, reply);
                return static_cast<int>(reply);
        }
    }
    return result;
}

int ucl_opfun_GetHttpCtrlData(UCM_MSG_INFO *info) {
    if (info == nullptr) return -1;
    if (REPLY_OUT(info, sizeof(WEBCTRL_CFG)) != 0) return -1;
    return ucGetFirewallHttpCtrl(static_cast<WEBCTRL_CFG *>(info->pOutData));
}

int ucl_opfun_SetHttpCtrlData(UCM_MSG_INFO *info) {
    if (info == nullptr || info->pInData == nullptr) {
        WEBCTRL_ERR("pMsgData is NULL!\n\r");
        return -1;
    }
    if (info->inSize != static_cast<int>(sizeof(WEBCTRL_CFG))) {
        WEBCTRL_ERR("Msg is error! pMsgInfo->inSize is %d!\n\r", info->inSize);
        return -1;
    }
    WEBCTRL_CFG in;
    std::memcpy(&in, info->pInData, sizeof in);
    in.httpsEnable = in.httpsEnable != 0 ? 1 : 0;
    if (REPLY_OUT(info, sizeof(WEBCTRL_SET_RESULT)) != 0) return -1;
    WEBCTRL_SET_RESULT out{};
    WEBCTRL_CFG before;
    ucGetFirewallHttpCtrl(&before);
    int rc = static_cast<int>(swChkFirewallHttpCtrl(&in));
    if (rc == WEBCTRL_OK) rc = swSetWebServerPort(&in, &out.reconnect);
    if (rc == WEBCTRL_OK) {
        ucSetFirewallHttpCtrl(&in);
        if (std::memcmp(&in, &before, sizeof in) != 0) {
            syslogAdd(kLogHttpPort, static_cast<int>(in.httpPort));
            if (in.httpsPort != before.httpsPort) syslogAdd(kLogHttpsPort, static_cast<int>(in.httpsPort));
            syslogAdd(kLogTimeout, static_cast<int>(in.timeout));
        }
    }
    out.result = static_cast<uint32_t>(rc);
    std::memcpy(info->pOutData, &out, sizeof out);
    return 0;
}

}  // extern "C"
