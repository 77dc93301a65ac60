// velpstation: a factory test station for VELP. Sends commands in version 1
// or 2 to a board and prints each reply decoded.
//
//   velpstation [OPTIONS] HOST COMMAND [ARG...] [COMMAND [ARG...]]...
//
// Options: -2 (version 2), -u USER / -p PASSWORD (version 2 credentials; the
// build's defaults otherwise), --bad-digest (spoil the digest of version 2
// requests), --port N (default 1040), -t SECONDS (reply wait, default 3).
// The commands are listed by --help. One line per reply:
//   NAME: info N (MEANING)[: VALUE]
// with VALUE decoded (text, MAC address, number, or hex). Exit status 0 when
// every command that expects a reply got one, 1 otherwise, 2 on a usage error.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "velp.h"

namespace {

// How takeArgs reads a command's arguments. U32 gives four big-endian bytes. MAC gives six bytes
// padded to twelve. TEXT, TEXT40 and TEXT17 give the raw characters, the last two with an exact
// length. BAND gives one byte, and BAND_U32 one byte then four. HEX gives a one-byte command code
// and then bytes.
enum Arg { NONE, U32, MAC, TEXT, TEXT40, TEXT17, BAND, BAND_U32, HEX };
// How printValue shows a reply payload; S_NONE, S_HEX and a payload too short for S_U32 or S_MAC
// all end in the hex branch when the payload is non-empty.
enum Show { S_NONE, S_U32, S_MAC, S_TEXT, S_HEX };

struct Cmd {
    const char *name;
    // A VELP command code from velp.h, or -1 for heartbeat and -2 for raw; takeArgs overwrites -2
    // with the user's code, and main treats -1 specially when building the header.
    int code;
    Arg arg;
    Show show;
    // Printed after the name by usage; the text starts with its argument placeholders so the
    // descriptions line up.
    const char *help;
};

// The order here is the --help order; main matches names exactly and does not stop at a match, so
// with a repeated name the last row wins.
constexpr Cmd kCmds[] = {
    {"product-id", CMD_GET_PRODUCT_ID, U32, S_U32, "ID        confirm the product (needed before writes)"},
    {"config-mac", CMD_CONFIG_MAC, MAC, S_NONE, "MAC       write the factory MAC (aa:bb:cc:dd:ee:ff)"},
    {"cancel", CMD_CANCEL, NONE, S_NONE, "          end the session"},
    {"query", CMD_QUERY_SERVICE, NONE, S_NONE, "          is the service active"},
    {"start-app", CMD_START_APP, TEXT, S_NONE, "TEXT      startWlanCalApp | startQcmbrApp"},
    {"reset", CMD_RESET, NONE, S_NONE, "          load the factory settings"},
    {"hw-ver", CMD_GET_HW_VER, NONE, S_TEXT, "          hardware version"},
    {"fw-ver", CMD_GET_FW_VER, NONE, S_TEXT, "          firmware version"},
    {"device-id", CMD_GET_DEVICE_ID, NONE, S_TEXT, "          device ID"},
    {"config-device-id", CMD_CONFIG_DEVICE_ID, TEXT40, S_NONE, "ID  write the device ID (40 characters)"},
    {"fw-id", CMD_GET_FwID, NONE, S_TEXT, "          firmware ID"},
    {"hw-id", CMD_GET_HwID, NONE, S_TEXT, "          hardware ID"},
    {"erase-cal", CMD_ERASE_CAL_DATA, TEXT, S_NONE, "TEXT      eraseWlanCalData erases the calibration data"},
    {"mac", CMD_GET_MAC, NONE, S_MAC, "          factory MAC"},
    {"dsn", CMD_GET_DSNCODE, NONE, S_TEXT, "          DSN code"},
    {"config-dsn", CMD_CONFIG_DSNCODE, TEXT17, S_NONE, "DSN       write the DSN code (17 characters)"},
    {"set-width", CMD_SET_BANDWIDTH, BAND_U32, S_NONE, "BAND MHZ  channel width of band 0 (2.4 GHz) or 1 (5 GHz)"},
    {"width", CMD_GET_BANDWIDTH, BAND, S_U32, "BAND      channel width in MHz"},
    {"set-channel", CMD_SET_CHANNEL, BAND_U32, S_NONE, "BAND CH   channel of a band"},
    {"channel", CMD_GET_CHANNEL, BAND, S_U32, "BAND      channel of a band"},
    {"system", CMD_SYSTEM, TEXT, S_NONE, "TEXT      (version 2) init | reset | save | reboot"},
    {"heartbeat", -1, NONE, S_NONE, "          (version 2) keep the client lock; no reply"},
    {"raw", -2, HEX, S_HEX, "CODE HEX  any command code with a payload in hex (\"-\" for none)"},
};

struct Options {
    int version = 1;
    // Null means velpMakeKey gets HUB_VELP_USER or HUB_VELP_PASSWORD instead.
    const char *user = nullptr;
    const char *password = nullptr;
    bool badDigest = false;
    int port = VELP_PORT;
    // Wait per poll call in milliseconds; -t gives seconds, so -t 0.5 sets 500.
    int timeoutMs = 3000;
};

void usage(FILE *f) {
    std::fprintf(f,
                 "Usage: velpstation [-2] [-u USER] [-p PASSWORD] [--bad-digest] [--port N] [-t SECONDS]\n"
                 "                   HOST COMMAND [ARG...] [COMMAND [ARG...]]...\nCommands:\n");
    // %-16s pads each name to 16 columns so the help texts form one column.
    for (const Cmd &c : kCmds) std::fprintf(f, "  %-16s %s\n", c.name, c.help);
}

// Maps the info byte of a reply to a word; any value not listed here prints "?".
const char *meaning(int info) {
    switch (info) {
    case 0: return "success";
    case 1: return "saved";
    case 2: return "failure";
    case 3: return "unknown command";
    case 7: return "unknown version";
    case 8: return "another client";
    case 9: return "decode error";
    case 15: return "MAC already written";
    default: return "?";
    }
}

// Base 0 accepts decimal, 0x hex and leading-zero octal: "0x10" gives 16 and "010" gives 8. Empty
// text, trailing characters and values above 0xFFFFFFFF are refused, and so is "-1", which
// strtoull wraps to a value above that limit. *v is left untouched on failure.
bool parseU32(const char *s, uint32_t *v) {
    char *end = nullptr;
    errno = 0;
    const unsigned long long x = std::strtoull(s, &end, 0);
    if (errno != 0 || end == s || *end != '\0' || x > 0xFFFFFFFFull) return false;
    *v = static_cast<uint32_t>(x);
    return true;
}

// "-" means an empty payload; otherwise spaces and colons are dropped, an odd digit count is
// refused, and each remaining pair becomes one byte appended to *out.
bool parseHex(const char *s, std::vector<unsigned char> *out) {
    if (std::strcmp(s, "-") == 0) return true;
    std::string h;
    for (const char *p = s; *p; ++p)
        if (*p != ' ' && *p != ':') h += *p;
    if (h.size() % 2 != 0) return false;
    for (size_t i = 0; i < h.size(); i += 2) {
        // Two characters and a terminator, so strtol reads exactly one byte, "a5" giving 0xA5; a
        // pair with a non-hex character leaves end short of the terminator and is refused.
        char b[3] = {h[i], h[i + 1], 0};
        char *end = nullptr;
        const long v = std::strtol(b, &end, 16);
        if (*end != '\0') return false;
        out->push_back(static_cast<unsigned char>(v));
    }
    return true;
}

// One request: header fields and payload; false with a message on bad args.
struct Request {
    const Cmd *cmd;
    // Equal to cmd->code except for raw, where takeArgs stores the code the user gave.
    int code;
    std::vector<unsigned char> payload;
};

// Consumes the command's arguments from argv starting at *i and leaves *i after the last one used,
// so main's loop continues at the next command name. Parse failures break to the shared message at
// the end; a missing argument or a wrong text length prints its own message first.
bool takeArgs(const Cmd &c, char **argv, int argc, int *i, Request *r) {
    // Takes the next argv entry, or reports that the command needs another argument.
    auto next = [&](const char **v) {
        if (*i >= argc) {
            std::fprintf(stderr, "velpstation: %s needs an argument\n", c.name);
            return false;
        }
        *v = argv[(*i)++];
        return true;
    };
    const char *a = nullptr;
    const char *b = nullptr;
    uint32_t v = 0;
    r->cmd = &c;
    r->code = c.code;
    switch (c.arg) {
    case NONE: return true;
    case U32:
        if (!next(&a)) return false;
        if (!parseU32(a, &v)) break;
        // Big-endian: 0x01020304 becomes 01 02 03 04.
        r->payload = {static_cast<unsigned char>(v >> 24), static_cast<unsigned char>(v >> 16),
                      static_cast<unsigned char>(v >> 8), static_cast<unsigned char>(v)};
        return true;
    case MAC: {
        if (!next(&a)) return false;
        unsigned m[6];
        char tail;
        // Six hex fields, each pair joined by a run of ':' or '-'; the trailing %c catches
        // anything left after the sixth field and makes the count 7, so "aa:bb:cc:dd:ee:ff " with
        // a trailing blank is refused.
        if (std::sscanf(a, "%x%*[:-]%x%*[:-]%x%*[:-]%x%*[:-]%x%*[:-]%x%c", &m[0], &m[1], &m[2], &m[3], &m[4], &m[5],
                        &tail) != 6)
            break;
        for (unsigned x : m) {
            // A field such as "1ff" reads as 0x1FF and cannot fit in a byte.
            if (x > 255) return false;
            r->payload.push_back(static_cast<unsigned char>(x));
        }
        // The six MAC bytes are followed by six zero bytes, so the payload is always 12 bytes.
        r->payload.resize(12, 0);
        return true;
    }
    case TEXT:
    case TEXT40:
    case TEXT17: {
        if (!next(&a)) return false;
        // A want of 0 means any length, including an empty argument that gives an empty payload.
        const size_t want = c.arg == TEXT40 ? 40 : c.arg == TEXT17 ? 17 : 0;
        if (want != 0 && std::strlen(a) != want) {
            std::fprintf(stderr, "velpstation: %s takes %zu characters\n", c.name, want);
            return false;
        }
        // The characters are copied without a terminating NUL.
        r->payload.assign(a, a + std::strlen(a));
        return true;
    }
    case BAND:
    case BAND_U32:
        // The band must fit in one byte; values other than 0 and 1 are not refused here.
        if (!next(&a) || !parseU32(a, &v) || v > 255) break;
        r->payload.push_back(static_cast<unsigned char>(v));
        if (c.arg == BAND_U32) {
            // The second value follows as four big-endian bytes: set-width 1 80 gives 01 00 00 00
            // 50.
            if (!next(&b) || !parseU32(b, &v)) break;
            r->payload.insert(r->payload.end(), {static_cast<unsigned char>(v >> 24), static_cast<unsigned char>(v >> 16),
                                                 static_cast<unsigned char>(v >> 8), static_cast<unsigned char>(v)});
        }
        return true;
    case HEX:
        // The code must fit in a byte because main stores it in a one-byte header field: raw 0x21
        // "01 02" sends code 33 with payload 01 02.
        if (!next(&a) || !parseU32(a, &v) || v > 255) break;
        r->code = static_cast<int>(v);
        if (!next(&b) || !parseHex(b, &r->payload)) break;
        return true;
    }
    std::fprintf(stderr, "velpstation: %s: bad argument\n", c.name);
    return false;
}

// Version 2 replies carry their payload padded with zeros to whole 8-byte
// blocks (the length field is the padded one), hence the "at least".
void printValue(const Request &r, const unsigned char *p, uint32_t n) {
    // n is the length field of the reply, clamped to the bytes received for version 1. S_U32 reads
    // the first four bytes with velpGet32 and S_MAC prints the first six. S_TEXT prints up to the
    // first NUL, and everything else is a hex dump.
    Show s = r.cmd->show;
    // With an empty payload nothing is added after the info part of the line.
    if (n == 0) return;
    if (s == S_U32 && n >= 4) {
        std::printf(": %u", velpGet32(p));
    } else if (s == S_MAC && n >= 6) {
        std::printf(": %02X:%02X:%02X:%02X:%02X:%02X", p[0], p[1], p[2], p[3], p[4], p[5]);
    } else if (s == S_TEXT) {
        std::printf(": ");
        // Stopping at the first NUL keeps version 2 zero padding out of the text; a non-printable
        // byte is shown as '?'.
        for (uint32_t i = 0; i < n && p[i] != 0; ++i) std::putchar(p[i] >= 0x20 && p[i] < 0x7F ? p[i] : '?');
    } else {
        std::printf(":");
        // At most 256 bytes are dumped.
        for (uint32_t i = 0; i < n && i < 256; ++i) std::printf(" %02x", p[i]);
    }
}

}  // namespace

// Every command and its arguments are parsed and checked before the socket is opened, so a usage
// error sends nothing. The requests then go out in command-line order, each waiting for its reply
// or the timeout before the next one is sent.
int main(int argc, char **argv) {
    Options o;
    int i = 1;
    // Options end at the first argument that does not start with '-'; a later -1 or -2 overrides
    // an earlier one.
    for (; i < argc && argv[i][0] == '-'; ++i) {
        const std::string a = argv[i];
        if (a == "-2") {
            o.version = 2;
        } else if (a == "-1") {
            o.version = 1;
        } else if ((a == "-u" || a == "-p" || a == "--port" || a == "-t") && i + 1 < argc) {
            const char *v = argv[++i];
            if (a == "-u") o.user = v;
            if (a == "-p") o.password = v;
            if (a == "--port") o.port = std::atoi(v);
            // Seconds become milliseconds: -t 2.5 gives 2500.
            if (a == "-t") o.timeoutMs = static_cast<int>(std::atof(v) * 1000);
        } else if (a == "--bad-digest") {
            o.badDigest = true;
        } else if (a == "-h" || a == "--help") {
            usage(stdout);
            return 0;
        } else {
            std::fprintf(stderr, "velpstation: unknown option %s\n", a.c_str());
            usage(stderr);
            return 2;
        }
    }
    // At least HOST and one COMMAND must remain.
    if (argc - i < 2) {
        usage(stderr);
        return 2;
    }
    struct sockaddr_in to {};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(o.port));
    // Only a numeric IPv4 address is accepted; no name lookup is done.
    if (inet_pton(AF_INET, argv[i], &to.sin_addr) != 1) {
        std::fprintf(stderr, "velpstation: %s is no IPv4 address\n", argv[i]);
        return 2;
    }
    ++i;
    std::vector<Request> reqs;
    while (i < argc) {
        const Cmd *c = nullptr;
        for (const Cmd &k : kCmds)
            if (std::strcmp(k.name, argv[i]) == 0) c = &k;
        if (c == nullptr) {
            std::fprintf(stderr, "velpstation: unknown command %s\n", argv[i]);
            usage(stderr);
            return 2;
        }
        ++i;
        Request r{};
        // takeArgs advances i past the command's arguments.
        if (!takeArgs(*c, argv, argc, &i, &r)) return 2;
        // Checked after takeArgs, so a bad argument is reported first; system and heartbeat are
        // refused without -2.
        if (o.version == 1 && (c->code == CMD_SYSTEM || c->code == -1)) {
            std::fprintf(stderr, "velpstation: %s is a version 2 command (-2)\n", c->name);
            return 2;
        }
        reqs.push_back(r);
    }

    // The key is derived once from the chosen or default credentials, even for version 1 where
    // neither velpSeal nor velpOpen is called with it.
    unsigned char key[8];
    velpMakeKey(o.user != nullptr ? o.user : HUB_VELP_USER, o.password != nullptr ? o.password : HUB_VELP_PASSWORD,
                key);
    const int s = socket(AF_INET, SOCK_DGRAM, 0);
    if (s < 0) {
        std::perror("velpstation: socket");
        return 1;
    }
    const int on = 1;
    // SO_BROADCAST lets HOST be a broadcast address.
    setsockopt(s, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
    int status = 0;
    // Seeded from the process ID and incremented before each request; its two bytes go in the echo
    // field, and only a reply carrying them back is taken.
    uint16_t seq = static_cast<uint16_t>(getpid());
    std::vector<unsigned char> pkt(VELP_BUF_LEN + 64), dg(VELP_BUF_LEN + 64), rx(VELP_BUF_LEN + 64),
        open(VELP_BUF_LEN + 64);
    for (const Request &r : reqs) {
        ++seq;
        // Zeroing the whole buffer stops header or payload bytes of the previous request from
        // leaking into this one.
        std::fill(pkt.begin(), pkt.end(), 0);
        const size_t hdr = o.version == 1 ? VELP_V1_HDR_LEN : VELP_V2_HDR_LEN;
        pkt[VELP_OFF_VERSION] = static_cast<unsigned char>(o.version);
        pkt[VELP_OFF_CODE] = VELP_CODE_REQUEST;
        // Version 1 carries the command code in the type byte. Version 2 uses type
        // VELP_V2_HEARTBEAT for heartbeat, and otherwise type VELP_V2_SPECIAL with the code in the
        // subtype byte.
        if (o.version == 1) {
            pkt[VELP_OFF_TYPE] = static_cast<unsigned char>(r.code);
        } else if (r.code == -1) {
            pkt[VELP_OFF_TYPE] = VELP_V2_HEARTBEAT;
        } else {
            pkt[VELP_OFF_TYPE] = VELP_V2_SPECIAL;
            pkt[VELP_OFF_SUBTYPE] = static_cast<unsigned char>(r.code);
        }
        // High byte first: seq 0x1234 goes out as 12 34.
        pkt[VELP_OFF_ECHO] = static_cast<unsigned char>(seq >> 8);
        pkt[VELP_OFF_ECHO + 1] = static_cast<unsigned char>(seq);
        // The length field holds the payload size before any sealing, and the payload follows the
        // header of the chosen version.
        velpPut32(&pkt[VELP_OFF_LEN], static_cast<uint32_t>(r.payload.size()));
        if (!r.payload.empty()) std::memcpy(&pkt[hdr], r.payload.data(), r.payload.size());
        size_t len = hdr + r.payload.size();
        const unsigned char *send = pkt.data();
        if (o.version == 2) {
            // velpSeal writes the sealed datagram into dg and returns its length, or a negative
            // value on failure, which ends the run with status 1.
            const int n = velpSeal(pkt.data(), pkt.size(), dg.data(), dg.size(), key);
            if (n < 0) {
                std::fprintf(stderr, "velpstation: cannot seal %s\n", r.cmd->name);
                return 1;
            }
            // XOR with 0x5A changes one byte at the digest offset, so the digest sent no longer
            // matches the one velpSeal computed.
            if (o.badDigest) dg[VELP_DIGEST_OFF] ^= 0x5A;
            len = static_cast<size_t>(n);
            send = dg.data();
        }
        if (sendto(s, send, len, 0, reinterpret_cast<sockaddr *>(&to), sizeof to) < 0) {
            std::perror("velpstation: sendto");
            return 1;
        }
        // The reply with our echo bytes; others (late replies) are skipped.
        bool got = false;
        ssize_t n = 0;
        // Each poll waits the full timeout again, so datagrams that keep arriving without a match
        // can stretch the total wait beyond -t.
        for (;;) {
            struct pollfd pfd = {s, POLLIN, 0};
            if (poll(&pfd, 1, o.timeoutMs) <= 0) break;
            n = recv(s, rx.data(), VELP_BUF_LEN, 0);
            if (n < 0) break;
            // A datagram of at least 10 bytes whose echo bytes equal seq is taken as the reply.
            if (n >= 10 && rx[VELP_OFF_ECHO] == static_cast<unsigned char>(seq >> 8) &&
                rx[VELP_OFF_ECHO + 1] == static_cast<unsigned char>(seq)) {
                got = true;
                break;
            }
            // A version-0 answer with VELP_INFO_BAD_VERSION is taken whatever its echo bytes hold.
            if (n >= 4 && rx[VELP_OFF_VERSION] == 0 && rx[VELP_OFF_INFO] == VELP_INFO_BAD_VERSION) {
                got = true;  // the unknown-version answer carries no echo bytes
                break;
            }
        }
        // A missing heartbeat reply leaves status unchanged; any other missing reply sets it to 1,
        // and the loop goes on with the next request.
        if (!got) {
            std::printf("%s: no reply\n", r.cmd->name);
            if (r.code != -1) status = 1;
            std::fflush(stdout);
            continue;
        }
        // By default header and payload are read straight from rx; a version 2 reply switches both
        // to the opened copy.
        const unsigned char *h = rx.data();
        const unsigned char *payload = rx.data() + VELP_V1_HDR_LEN;
        uint32_t plen = 0;
        // The reply is opened with the same key; a failure marks status 1 and prints no info line.
        if (rx[VELP_OFF_VERSION] == 2) {
            if (velpOpen(rx.data(), static_cast<size_t>(n), open.data(), open.size(), key) != 0) {
                std::printf("%s: reply digest or cipher wrong (%zd bytes)\n", r.cmd->name, n);
                status = 1;
                continue;
            }
            h = open.data();
            payload = open.data() + VELP_V2_HDR_LEN;
            plen = velpGet32(h + VELP_OFF_LEN);
        } else if (n >= VELP_V1_HDR_LEN) {
            plen = velpGet32(h + VELP_OFF_LEN);
            if (plen > static_cast<uint32_t>(n) - VELP_V1_HDR_LEN) plen = static_cast<uint32_t>(n) - VELP_V1_HDR_LEN;
        }
        // The info byte is printed as a number and then as the word from meaning.
        std::printf("%s: info %d (%s)", r.cmd->name, h[VELP_OFF_INFO], meaning(h[VELP_OFF_INFO]));
        // For query the reply's code byte and its command byte are printed too, the command byte
        // being the subtype for version 2.
        if (r.code == CMD_QUERY_SERVICE)
            std::printf(" code %d command %d", h[VELP_OFF_CODE], h[o.version == 1 ? VELP_OFF_TYPE : VELP_OFF_SUBTYPE]);
        printValue(r, payload, plen);
        std::printf("\n");
        std::fflush(stdout);
    }
    // status is 0 when every request that expects a reply got one and could be opened, and 1
    // otherwise.
    close(s);
    return status;
}
