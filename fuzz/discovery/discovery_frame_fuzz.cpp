// Input: one byte naming the source (the last octet of its address), then a
// datagram, cut to what the daemon receives (1472 bytes). The table lives on
// between inputs and ticks once per input, as it would between datagrams.
#include <arpa/inet.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "beacon.h"

namespace {
LbTable gTable;
LbNode gSelf;
int gProbes = 0;
void probe(const LbNode *n, void *) {
    if (n->status != 1) std::abort();
    ++gProbes;
}
}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    lbTableInit(&gTable);
    std::strcpy(gSelf.mac, "00-A0-C9-32-00-01");
    std::strcpy(gSelf.addrText, "192.168.0.254");
    gSelf.status = 1;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1) return 0;
    struct sockaddr_in from {};
    from.sin_family = AF_INET;
    from.sin_addr.s_addr = htonl(0xC0A80000u | data[0]);
    ++data;
    --size;
    if (size > LB_RECV_MAX) size = LB_RECV_MAX;
    // An exact copy on the heap, so that a read past the datagram is seen.
    uint8_t *copy = static_cast<uint8_t *>(std::malloc(size == 0 ? 1 : size));
    if (size > 0) std::memcpy(copy, data, size);
    LbParsed p;
    const int rc = lbParse(copy, size, &p);
    std::free(copy);
    if (rc == 0) {
        for (int i = 0; i < p.macCount; ++i)
            if (p.macs[i][LB_MAC_TEXT_LEN - 1] != '\0') std::abort();
        if (p.model[LB_MODEL_LEN - 1] || p.hwver[LB_HWVER_LEN - 1] || p.addrText[LB_ADDR_TEXT_LEN - 1] ||
            p.domain[LB_DOMAIN_LEN - 1] || p.desc[LB_DESC_LEN - 1])
            std::abort();
        if (p.type == LB_TYPE_ADVERT) lbTableAdvert(&gTable, &p, &from);
        (void)lbDiscoveryAddressesMe(&p, gSelf.mac);
    } else if (rc != LB_ERR_INVALID && rc != LB_ERR_FLAG && rc != LB_ERR_MAC_LIST) {
        std::abort();
    }
    lbTableTick(&gTable, probe, nullptr);
    static uint8_t report[LB_REPORT_LEN];
    lbBuildReport(&gTable, &gSelf, htonl(0xC0A800FEu), htonl(0xFFFFFF00u), report);
    // The advertisement of a node read back from the table parses again.
    for (const LbNode &n : gTable.nodes) {
        if (n.status != 1) continue;
        uint8_t f[LB_HDR_LEN + LB_PAYLOAD_MAX];
        const size_t len = lbBuildAdvert(&n, f, sizeof f);
        LbParsed q;
        if (len == 0 || lbParse(f, len, &q) != 0 || std::strcmp(q.macs[0], n.mac) != 0) std::abort();
        break;
    }
    return 0;
}
