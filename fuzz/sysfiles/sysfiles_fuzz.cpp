// Arbitrary text as /proc/net/dev, /proc/net/route or the resolver file. The
// first byte picks the reader and what it looks for; the rest is the file.
// Whatever the text, a reader leaves its output untouched or fills it with
// what its caller can use: a NUL-terminated dotted address that fits the
// caller's 16 bytes, or counters of an interface the file names.
#include <arpa/inet.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "addrconv.h"
#include "cmdmsg.h"
#include "ifquery_files.h"

namespace {

[[noreturn]] void fault() { __builtin_trap(); }

const char* const kIfNames[] = {"br0", "br0.12", "eth0", "ra0", "rai0", "lo", "abcdefghijklmno"};

// A 16-byte output: untouched (all 0x5A) or a dotted quad ended by its NUL.
void checkDotted(const unsigned char* out, bool mayBeAnyWord) {
    bool untouched = true;
    for (int i = 0; i < ADDRCONV_IP_STR_LEN; ++i) untouched = untouched && out[i] == 0x5A;
    if (untouched) return;
    const void* nul = memchr(out, 0, ADDRCONV_IP_STR_LEN);
    if (!nul) fault();
    if (mayBeAnyWord) {
        for (const unsigned char* p = out; p != nul; ++p)
            if (*p <= ' ' || *p >= 0x7f) fault();
        return;
    }
    in_addr a;
    if (inet_pton(AF_INET, reinterpret_cast<const char*>(out), &a) != 1) fault();
}

struct FileCloser {
    void operator()(FILE* f) const { fclose(f); }
};

int g_memfd = -1;
std::string g_devPath;

bool setUp() {
    g_memfd = memfd_create("netdev", MFD_CLOEXEC);
    if (g_memfd < 0) return false;
    g_devPath = "/proc/self/fd/" + std::to_string(g_memfd);
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool ready = setUp();
    if (!ready || size < 1 || size > 65536) return 0;
    const uint8_t pick = data[0];
    std::vector<char> text(data + 1, data + size);
    const char* ifName = kIfNames[(pick >> 2) % (sizeof kIfNames / sizeof kIfNames[0])];
    // Exactly the 16 bytes callers give, so that a longer write is caught.
    std::unique_ptr<unsigned char[]> out(new unsigned char[ADDRCONV_IP_STR_LEN]);
    memset(out.get(), 0x5A, ADDRCONV_IP_STR_LEN);

    switch (pick & 3) {
        case 0:
        case 3: {
            if (ftruncate(g_memfd, 0) != 0 || pwrite(g_memfd, text.data(), text.size(), 0) != static_cast<ssize_t>(text.size()))
                return 0;
            OX_NETDEV_STATS s;
            memset(&s, 0x5A, sizeof s);
            OX_NETDEV_STATS before = s;
            const int rc = oxcom_getNetDevStatsFrom(g_devPath.c_str(), ifName, &s);
            if (rc != 0 && rc != -1) fault();
            if (rc != 0 && memcmp(&s, &before, sizeof s) != 0) fault();
            if (rc == 0) {
                const std::string key = std::string(ifName) + ":";
                if (std::string(text.begin(), text.end()).find(key) == std::string::npos) fault();
            }
            break;
        }
        case 1: {
            if (text.empty()) return 0;
            std::unique_ptr<FILE, FileCloser> f(fmemopen(text.data(), text.size(), "r"));
            if (!f) return 0;
            char* r = addrconv::gatewayFrom(f.get(), ifName, reinterpret_cast<char*>(out.get()));
            if (r != reinterpret_cast<char*>(out.get())) fault();
            checkDotted(out.get(), false);
            break;
        }
        case 2: {
            if (text.empty()) return 0;
            std::unique_ptr<FILE, FileCloser> f(fmemopen(text.data(), text.size(), "r"));
            if (!f) return 0;
            const int lineNo = 1 + ((pick >> 2) & 1);
            char* r = addrconv::dnsServerFrom(f.get(), lineNo, reinterpret_cast<char*>(out.get()));
            if (r && r != reinterpret_cast<char*>(out.get())) fault();
            checkDotted(out.get(), true);
            if (!r) {
                for (int i = 0; i < ADDRCONV_IP_STR_LEN; ++i)
                    if (out[i] != 0x5A) fault();
            }
            break;
        }
    }
    return 0;
}
