// Discovery frames: checksum, building, validity check and TLV walk; the node
// table and the domain node report.
#include <arpa/inet.h>

#include <cstdio>
#include <cstring>

#include "beacon.h"

namespace {

// Big-endian readers and writers for the frame's 16- and 32-bit fields, independent of host byte
// order; e.g. the bytes 12 34 read as 0x1234.
uint16_t get16(const uint8_t *p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }
uint32_t get32(const uint8_t *p) {
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | uint32_t{p[3]};
}
void put16(uint8_t *p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v >> 8);
    p[1] = static_cast<uint8_t>(v);
}
void put32(uint8_t *p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v >> 24);
    p[1] = static_cast<uint8_t>(v >> 16);
    p[2] = static_cast<uint8_t>(v >> 8);
    p[3] = static_cast<uint8_t>(v);
}

// Appends TLVs after the header at pos. ok is sticky: after the first TLV that does not fit, every
// later call is skipped and finish returns 0 for the whole frame.
struct Writer {
    uint8_t *out;
    size_t cap;
    size_t pos;
    bool ok;
    void tlv(uint16_t type, const void *value, size_t len) {
        // Refused when the value does not fit a 16-bit length, when the buffer lacks room, or when
        // the payload would pass LB_PAYLOAD_MAX; e.g. at pos 14 a 10-byte value needs cap of at
        // least 28.
        if (!ok || len > 0xFFFF || pos + 4 + len > cap || pos + 4 + len - LB_HDR_LEN > LB_PAYLOAD_MAX) {
            ok = false;
            return;
        }
        put16(out + pos, type);
        put16(out + pos + 2, static_cast<uint16_t>(len));
        if (len > 0) std::memcpy(out + pos + 4, value, len);
        pos += 4 + len;
    }
    // The length is strnlen bounded by max, so a field without a terminator still yields at most
    // max bytes, and the NUL itself is never sent.
    void text(uint16_t type, const char *s, size_t max) { tlv(type, s, strnlen(s, max)); }
};

// Header bytes are 0 version, 1 type, 2 header length, 4 to 7 magic, 8 and 9 checksum, 10 and 11
// payload length; the rest stay zero. With cap below LB_HDR_LEN the Writer starts failed and out
// is untouched.
Writer start(uint8_t type, uint8_t *out, size_t cap) {
    Writer w{out, cap, LB_HDR_LEN, cap >= LB_HDR_LEN};
    if (w.ok) {
        std::memset(out, 0, LB_HDR_LEN);
        out[0] = LB_VERSION;
        out[1] = type;
        out[2] = LB_HDR_LEN;
        put32(out + 4, LB_MAGIC);
    }
    return w;
}

size_t finish(Writer &w) {
    if (!w.ok) return 0;
    // The payload length must be in place and the checksum field zeroed before the sum is taken.
    // Storing the complement makes the whole frame sum to 0xFFFF, which lbParse checks; e.g. a sum
    // of 0x1234 stores 0xEDCB.
    put16(w.out + 10, static_cast<uint16_t>(w.pos - LB_HDR_LEN));
    put16(w.out + 8, 0);
    put16(w.out + 8, static_cast<uint16_t>(~lbSum(w.out, w.pos)));
    return w.pos;
}

// A value stored into a field of size n: cut to n - 1, NUL-terminated.
void store(char *field, size_t n, const uint8_t *v, size_t len) {
    // n must be at least 1. E.g. a 20-byte value in an 18-byte field keeps 17 bytes and a
    // terminator, and a zero-length value leaves an empty string.
    const size_t k = len < n - 1 ? len : n - 1;
    std::memset(field, 0, n);
    std::memcpy(field, v, k);
}

}  // namespace

extern "C" {

uint16_t lbSum(const uint8_t *data, size_t len) {
    uint32_t sum = 0;
    size_t i = 0;
    // Each word is at most 0xFFFF, so the 32-bit sum cannot overflow below about 128 KiB of input.
    // The fold then adds the carries back, e.g. 0x1FFFE becomes 0xFFFF.
    for (; i + 1 < len; i += 2) sum += get16(data + i);
    // An odd trailing byte counts as a low-order byte: 01 02 03 sums to 0x0102 + 0x03 = 0x0105.
    if (i < len) sum += data[i];
    while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
    return static_cast<uint16_t>(sum);
}

size_t lbBuildAdvert(const LbNode *self, uint8_t *out, size_t cap) {
    Writer w = start(LB_TYPE_ADVERT, out, cap);
    w.text(LB_TLV_MODEL, self->model, sizeof self->model);
    w.text(LB_TLV_HWVER, self->hwver, sizeof self->hwver);
    // The flag goes as one raw byte; lbParse refuses a flag TLV of any other length.
    w.tlv(LB_TLV_FLAG, &self->flag, 1);
    w.text(LB_TLV_MAC, self->mac, sizeof self->mac);
    w.text(LB_TLV_IP, self->addrText, sizeof self->addrText);
    w.text(LB_TLV_DOMAIN, self->domain, sizeof self->domain);
    w.text(LB_TLV_DESC, self->desc, sizeof self->desc);
    // sizeof includes the terminator, and strnlen drops it, so the 5 characters of the version
    // text are sent. lbParse skips this TLV type.
    w.text(LB_TLV_VERSION, LB_PROGRAM_VERSION, sizeof LB_PROGRAM_VERSION);
    return finish(w);
}

size_t lbBuildDiscovery(uint8_t *out, size_t cap) {
    // Seventeen zero bytes: lbParse stores them as an all-zero first MAC, which
    // lbDiscoveryAddressesMe reads as addressing every device.
    static const uint8_t zeros[17] = {};
    Writer w = start(LB_TYPE_DISCOVERY, out, cap);
    w.tlv(LB_TLV_MAC, zeros, sizeof zeros);
    return finish(w);
}

size_t lbBuildDiscoveryFor(const char *const *macs, int count, uint8_t *out, size_t cap) {
    // A count out of range returns 0 before out is touched; each MAC text is cut to 17 characters.
    if (count < 1 || count > LB_MAC_LIST_MAX) return 0;
    Writer w = start(LB_TYPE_DISCOVERY, out, cap);
    for (int i = 0; i < count; ++i) w.text(LB_TLV_MAC, macs[i], LB_MAC_TEXT_LEN - 1);
    return finish(w);
}

int lbParse(const uint8_t *d, size_t len, LbParsed *out) {
    // out is cleared first. Header failures leave it empty; the two TLV errors leave whatever was
    // stored before the failing TLV.
    std::memset(out, 0, sizeof *out);
    if (d == nullptr || len < LB_HDR_LEN) return LB_ERR_INVALID;
    const size_t plen = get16(d + 10);
    // The checksum covers the header plus the declared payload only; datagram bytes past that
    // length are ignored.
    if (d[0] != LB_VERSION || (d[1] != LB_TYPE_ADVERT && d[1] != LB_TYPE_DISCOVERY) || d[2] != LB_HDR_LEN ||
        plen > LB_PAYLOAD_MAX || len < LB_HDR_LEN + plen || get32(d + 4) != LB_MAGIC ||
        lbSum(d, LB_HDR_LEN + plen) != 0xFFFF)
        return LB_ERR_INVALID;
    out->type = d[1];
    const uint8_t *p = d + LB_HDR_LEN;
    size_t pos = 0;
    // Fewer than 4 trailing bytes are ignored, and a TLV whose length runs past the payload ends
    // the walk with 0 and the fields found so far.
    while (pos + 4 <= plen) {
        const uint16_t type = get16(p + pos);
        const size_t l = get16(p + pos + 2);
        if (pos + 4 + l > plen) break;
        const uint8_t *v = p + pos + 4;
        switch (type) {
        case LB_TLV_MAC:
            // A 33rd MAC TLV fails the whole frame.
            if (out->macCount >= LB_MAC_LIST_MAX) return LB_ERR_MAC_LIST;
            store(out->macs[out->macCount++], LB_MAC_TEXT_LEN, v, l);
            break;
        // A repeated non-MAC TLV overwrites the earlier one, so the last wins; unknown types are
        // skipped.
        case LB_TLV_MODEL: store(out->model, sizeof out->model, v, l); break;
        case LB_TLV_FLAG:
            if (l != 1) return LB_ERR_FLAG;
            out->flag = v[0];
            break;
        case LB_TLV_IP: store(out->addrText, sizeof out->addrText, v, l); break;
        case LB_TLV_DOMAIN: store(out->domain, sizeof out->domain, v, l); break;
        case LB_TLV_DESC: store(out->desc, sizeof out->desc, v, l); break;
        case LB_TLV_HWVER: store(out->hwver, sizeof out->hwver, v, l); break;
        default: break;
        }
        pos += 4 + l;
    }
    return 0;
}

int lbDiscoveryAddressesMe(const LbParsed *p, const char *ownMac) {
    if (p->macCount == 0) return 0;
    static const char zeros[LB_MAC_TEXT_LEN] = {};
    // Only the first MAC is tested for the all-zero form. Because store zero-pads, both a TLV of
    // 17 zero bytes and an empty MAC TLV match.
    if (std::memcmp(p->macs[0], zeros, LB_MAC_TEXT_LEN) == 0) return 1;
    char own[LB_MAC_TEXT_LEN] = {};
    // The copy into a zeroed 18-byte buffer pads ownMac the way store pads, so the full-length
    // memcmp matches only an exact, case-sensitive text.
    std::snprintf(own, sizeof own, "%s", ownMac);
    for (int i = 0; i < p->macCount; ++i)
        if (std::memcmp(p->macs[i], own, LB_MAC_TEXT_LEN) == 0) return 1;
    return 0;
}

void lbTableInit(LbTable *t) { std::memset(t, 0, sizeof *t); }

int lbTableAdvert(LbTable *t, const LbParsed *p, const struct sockaddr_in *src) {
    // Nodes are keyed by their first MAC alone; a frame without one is refused with the same -1 as
    // a full table.
    if (p->macCount == 0 || p->macs[0][0] == '\0') return -1;
    LbNode *n = nullptr;
    for (LbNode &x : t->nodes)
        if (x.status == 1 && std::memcmp(x.mac, p->macs[0], LB_MAC_TEXT_LEN) == 0) {
            n = &x;
            break;
        }
    // A new node takes the first free slot and its probe address is the sender's with port
    // LB_PORT; a known node keeps the address of its first advertisement.
    if (n == nullptr) {
        for (LbNode &x : t->nodes)
            if (x.status == 0) {
                n = &x;
                break;
            }
        if (n == nullptr) return -1;
        std::memset(n, 0, sizeof *n);
        std::memcpy(n->mac, p->macs[0], LB_MAC_TEXT_LEN);
        n->addr.sin_family = AF_INET;
        n->addr.sin_addr = src->sin_addr;
        n->addr.sin_port = htons(LB_PORT);
    }
    // Every description field is replaced by this frame's values, so a field absent from the frame
    // becomes empty.
    std::memcpy(n->model, p->model, sizeof n->model);
    std::memcpy(n->hwver, p->hwver, sizeof n->hwver);
    n->flag = p->flag;
    std::memcpy(n->addrText, p->addrText, sizeof n->addrText);
    std::memcpy(n->domain, p->domain, sizeof n->domain);
    std::memcpy(n->desc, p->desc, sizeof n->desc);
    // With LB_NODE_TICKS 25 and no further advertisement, the node is probed on the 21st tick and
    // freed on the 25th.
    n->countdown = LB_NODE_TICKS;
    n->status = 1;
    return 0;
}

void lbTableTick(LbTable *t, void (*probe)(const LbNode *, void *), void *ctx) {
    for (LbNode &n : t->nodes) {
        if (n.status != 1) continue;
        // Post-decrement: before is the value at the start of the tick. The probe tick skips the
        // expiry test, which is harmless because the countdown is then 4.
        const int32_t before = n.countdown--;
        if (before == LB_PROBE_AT) {
            if (probe != nullptr) probe(&n, ctx);
        } else if (n.countdown <= 0) {
            n.status = 0;
        }
    }
}

void lbBuildReport(const LbTable *t, const LbNode *self, uint32_t ownAddr, uint32_t ownMask,
                   uint8_t out[LB_REPORT_LEN]) {
    std::memset(out, 0, LB_REPORT_LEN);
    for (int i = 0; i < LB_REPORT_ENTRIES; ++i) {
        // Entries 0 to 15 mirror the table slots in order, free ones included; entry 16 is self,
        // always counted as used and as in the own subnet.
        const LbNode *n = i < LB_NODE_MAX ? &t->nodes[i] : self;
        uint8_t *e = out + i * LB_REPORT_ENTRY_LEN;
        const bool own = i == LB_NODE_MAX;
        const bool used = own || n->status == 1;
        uint32_t addr = 0;
        if (used) {
            struct in_addr a;
            // An address text that does not parse leaves addr at 0.
            if (inet_pton(AF_INET, n->addrText, &a) == 1) addr = a.s_addr;
        }
        const uint32_t subnet = (own || ((addr ^ ownAddr) & ownMask) == 0) ? 1 : 2;
        const uint16_t status = own ? 1 : n->status;
        // Subnet and status go in host byte order.
        std::memcpy(e + LB_REP_SUBNET, &subnet, 4);
        std::memcpy(e + LB_REP_STATUS, &status, 2);
        if (!used) continue;
        // Only 32 of desc's 65 bytes fit before the MAC at offset 39. The bytes between fields
        // stay zero from the memset.
        std::memcpy(e + LB_REP_DESC, n->desc, 32);
        std::memcpy(e + LB_REP_MAC, n->mac, LB_MAC_TEXT_LEN);
        std::memcpy(e + LB_REP_ADDR, n->addrText, 16);
        std::memcpy(e + LB_REP_DOMAIN, n->domain, 64);
    }
}

}  // extern "C"
