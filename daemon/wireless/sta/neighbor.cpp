// Neighbour APs (slot 31): a background thread that, every period, finds
// the access points nearby carrying the same SSIDs as this device and hands
// every VAP a short list of them for client roaming.
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <new>
#include <string>

#include "mssid.h"
#include "productinfo.h"
#include "sta.h"
#include "ucl_op.h"
#include "wlan.h"
#include "wlan_internal.h"

// Log lines carry a fixed tag plus the calling function and line; the format must supply its own
// line ending.
#define NEIGHBOR_ERR(fmt, ...) std::printf("[UCL_AP_NEIGHBORS_ERROR]%s %d: " fmt, __func__, __LINE__, ##__VA_ARGS__)

namespace {

// Both neighbour operations answer with no output record and status 0; a null message is tolerated
// and still succeeds.
int noop(UCM_MSG_INFO *info) {
    if (info != nullptr) {
        info->pOutData = nullptr;
        info->outSize = 0;
        info->pfnFree = nullptr;
    }
    return 0;
}

// Entry zero is left blank and UCL_OP_END closes the table handed to ucl_op_addMod.
const UCL_FUNC_DATA kNeighborOps[] = {
    {0, nullptr},
    {UCL_OPID(NEIGHBOR_SLOT, 0x01), noop},
    {UCL_OPID(NEIGHBOR_SLOT, 0x02), noop},
    {UCL_OP_END, nullptr},
};

// Registering the operations also starts the background thread; the result reports only the
// registration, so a thread that fails to start does not fail the module.
int neighborModInit(int slot) {
    const int rc = ucl_op_addMod(slot, kNeighborOps);
    swApNeighborsSetup();
    return rc;
}

// The SSID of a slot and the SSID text of an entry as bounded strings.
size_t slotSsidLen(const ApNeighborSlot &s) { return strnlen(s.ssid, sizeof s.ssid); }
size_t entrySsidLen(const ApNeighborEntry &e) { return strnlen(e.ssid, sizeof e.ssid); }

// Appends e unless the list already holds NEIGHBOR_BAND_MAX entries or one with the same BSSID, so
// the first sighting of a BSSID is kept and later ones, even with another signal, are dropped.
void addTo(ApNeighborEntry *list, uint8_t *count, const ApNeighborEntry &e) {
    if (*count >= NEIGHBOR_BAND_MAX) return;
    for (uint8_t i = 0; i < *count; ++i)
        if (std::memcmp(list[i].bssid, e.bssid, sizeof e.bssid) == 0) return;
    list[(*count)++] = e;
}

// Orders by signal, strongest first; stable_sort keeps arrival order among equal signals. A list
// of at most NEIGHBOR_VAP_BAND entries is left as it is, since apNeighborBuildList takes that many
// per band and no entry would be cut.
void sortList(ApNeighborEntry *list, uint8_t count) {
    if (count <= NEIGHBOR_VAP_BAND) return;
    std::stable_sort(list, list + count,
                     [](const ApNeighborEntry &a, const ApNeighborEntry &b) { return a.signal > b.signal; });
}

void *neighborThread(void *) {
    const int slotsPerRadio = NEIGHBOR_SLOTS_PER_RADIO;
    const int radios = prod_getRadioNum();
    if (radios <= 0) {
        NEIGHBOR_ERR("radioNum is not init\r\n");
        return nullptr;
    }
    const int n = radios * slotsPerRadio;
    // The slot store belongs to this thread for its whole life; nothrow new turns an allocation
    // failure into a logged exit instead of an exception.
    std::unique_ptr<ApNeighborSlot[]> store(new (std::nothrow) ApNeighborSlot[static_cast<size_t>(n)]);
    if (!store) {
        NEIGHBOR_ERR("g_ApNeighborsArray malloc failed\r\n");
        return nullptr;
    }
    const int ms = apNeighborPeriodMs();
    for (;;) {
        // Splits the period into seconds and nanoseconds, e.g. 1500 ms gives 1 s and 500000000 ns.
        timespec ts{ms / 1000, static_cast<long>(ms % 1000) * 1000000L};
        // On EINTR nanosleep writes the time left back into ts, so the loop resumes the same wait
        // rather than starting a full period again.
        while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
        }
        // The first round runs one period after the thread starts, then once per period for as
        // long as the process lives.
        apNeighborRound(store.get(), n);
    }
    return nullptr;
}

}  // namespace

extern "C" {

// The table is a native int32 count followed by packed ApNeighborEntry records; each entry goes
// into every enabled slot whose SSID has the same length and bytes, so one access point can land
// in several slots.
void apNeighborAssign(ApNeighborSlot *slots, int nslots, const unsigned char *table, size_t len) {
    if (slots == nullptr || table == nullptr || len < sizeof(int32_t)) return;
    int32_t count = 0;
    std::memcpy(&count, table, sizeof count);
    // Only whole records after the count are read: with len of 4 plus two and a half records, fits
    // is 2 even if the count says 10.
    const size_t fits = (len - sizeof count) / sizeof(ApNeighborEntry);
    size_t n = count < 0 ? 0 : static_cast<size_t>(count);
    n = std::min({n, fits, static_cast<size_t>(NEIGHBOR_TAB_MAX)});
    for (size_t k = 0; k < n; ++k) {
        ApNeighborEntry e;
        // Copying into a local entry keeps the read free of alignment assumptions about the byte
        // table.
        std::memcpy(&e, table + sizeof count + k * sizeof e, sizeof e);
        const size_t elen = entrySsidLen(e);
        for (int i = 0; i < nslots; ++i) {
            ApNeighborSlot &s = slots[i];
            const size_t slen = slotSsidLen(s);
            if (s.enable == 0 || slen == 0 || slen != elen || std::memcmp(s.ssid, e.ssid, slen) != 0) continue;
            // Channels below 15 go to the 2.4 GHz list, all others to the 5 GHz list.
            if (e.channel < 15)
                addTo(s.list24, &s.count24, e);
            else
                addTo(s.list5, &s.count5, e);
        }
    }
}

void apNeighborSort(ApNeighborSlot *slot) {
    if (slot == nullptr) return;
    sortList(slot->list24, slot->count24);
    sortList(slot->list5, slot->count5);
}

void apNeighborBuildList(const ApNeighborSlot *slot, VapNeighborList *out) {
    if (slot == nullptr || out == nullptr) return;
    std::memset(out, 0, sizeof *out);
    std::memcpy(out->ssid, slot->ssid, sizeof out->ssid);
    out->apIdx = slot->apIdx;
    out->radio = slot->radio;
    // At most NEIGHBOR_VAP_BAND entries per band; the inner clamp keeps the read inside each list
    // whatever the count says.
    const int n24 = std::min<int>(std::min<int>(slot->count24, NEIGHBOR_BAND_MAX), NEIGHBOR_VAP_BAND);
    const int n5 = std::min<int>(std::min<int>(slot->count5, NEIGHBOR_BAND_MAX), NEIGHBOR_VAP_BAND);
    int i = 0, j = 0, k = 0;
    // Merges the two lists by signal, strongest first, taking the 2.4 GHz entry on a tie; with 2.4
    // GHz signals -40 and -60 and a 5 GHz signal of -50 the output is -40, -50, -60.
    while (i < n24 && j < n5)
        out->entry[k++] = slot->list24[i].signal >= slot->list5[j].signal ? slot->list24[i++] : slot->list5[j++];
    while (i < n24) out->entry[k++] = slot->list24[i++];
    while (j < n5) out->entry[k++] = slot->list5[j++];
    out->count = static_cast<uint8_t>(k);
}

void apNeighborPrint(FILE *out, const ApNeighborSlot *slots, int nslots) {
    if (out == nullptr || slots == nullptr) return;
    // SSIDs are printed with an explicit length because they need not be NUL-terminated.
    const auto printList = [out](const char *band, const ApNeighborEntry *list, int count) {
        for (int k = 0; k < count && k < NEIGHBOR_BAND_MAX; ++k) {
            const ApNeighborEntry &e = list[k];
            std::fprintf(out, "%s entry %d:\n", band, k);
            std::fprintf(out, "ssid=%.*s\tBssid=%02X:%02X:%02X:%02X:%02X:%02X\tChannel=%d\tRssi=%d\n",
                         static_cast<int>(entrySsidLen(e)), e.ssid, e.bssid[0], e.bssid[1], e.bssid[2], e.bssid[3],
                         e.bssid[4], e.bssid[5], e.channel, e.signal);
        }
    };
    for (int i = 0; i < nslots; ++i) {
        const ApNeighborSlot &s = slots[i];
        if (s.enable == 0) continue;
        std::fprintf(out, "Index:%d\tradioId=%d\tapIdx=%d\t2g_Count=%d\t5g_count: %d\tSSID=%.*s\n", i, s.radio, s.apIdx,
                     s.count24, s.count5, static_cast<int>(slotSsidLen(s)), s.ssid);
        printList("2g", s.list24, s.count24);
        printList("5g", s.list5, s.count5);
    }
    std::fflush(out);
}

int apNeighborRound(ApNeighborSlot *slots, int nslots) {
    if (slots == nullptr || nslots <= 0) return -1;
    // Every round starts from cleared slots, so access points and VAPs gone since the last round
    // disappear.
    std::memset(slots, 0, sizeof *slots * static_cast<size_t>(nslots));
    // Clamping to nslots / NEIGHBOR_SLOTS_PER_RADIO keeps r * NEIGHBOR_SLOTS_PER_RADIO + pos below
    // nslots.
    const int radios = std::min(nslots / NEIGHBOR_SLOTS_PER_RADIO, wlan::radioNum());
    // The SSID items through the SSID module's record copies; no radio lock.
    for (int r = 0; r < radios; ++r) {
        if (swGetMssidEnabled(r) != 1) continue;
        const int count = std::min(swGetMssidCount(r), NEIGHBOR_SLOTS_PER_RADIO);
        for (int pos = 0; pos < count; ++pos) {
            MssidItem item;
            if (swGetMssidItemByIndex(&item, pos, r) != 0 || item.enable == 0) continue;
            // The slot index is the radio times NEIGHBOR_SLOTS_PER_RADIO plus the SSID position,
            // e.g. radio 1, position 2 is slot NEIGHBOR_SLOTS_PER_RADIO + 2.
            ApNeighborSlot &s = slots[r * NEIGHBOR_SLOTS_PER_RADIO + pos];
            std::memcpy(s.ssid, item.ssid, sizeof s.ssid);
            s.apIdx = static_cast<int16_t>(item.apIdx);
            s.enable = item.enable;
            s.radio = r;
        }
    }
    std::unique_ptr<unsigned char[]> table(new (std::nothrow) unsigned char[WLAN_NEIGHBOR_TAB_BUF]);
    if (!table) return -1;
    // A radio's table is fetched only when one of its own slots is enabled, yet it is matched
    // against all slots, so a neighbour heard on one radio can also serve VAPs of other radios
    // with the same SSID.
    for (int r = 0; r < radios; ++r) {
        bool filled = false;
        for (int pos = 0; pos < NEIGHBOR_SLOTS_PER_RADIO; ++pos)
            filled = filled || slots[r * NEIGHBOR_SLOTS_PER_RADIO + pos].enable != 0;
        if (!filled) continue;
        // Cleared before each fetch so nothing of the previous radio's reply is read.
        std::memset(table.get(), 0, WLAN_NEIGHBOR_TAB_BUF);
        if (wlanGetNeighborTab(table.get(), r) == 0) apNeighborAssign(slots, nslots, table.get(), WLAN_NEIGHBOR_TAB_BUF);
    }
    for (int i = 0; i < nslots; ++i) apNeighborSort(&slots[i]);
    // Printing is switched on by the presence of a marker file below wlanRootDir, checked every
    // round.
    if (access((std::string(wlanRootDir()) + "/tmp/showApNeighbor").c_str(), F_OK) == 0)
        apNeighborPrint(stdout, slots, nslots);
    // Results are OR-ed, so rc is nonzero when any VAP's set call returned nonzero; the VAPs after
    // a failure are still set.
    int rc = 0;
    for (int i = 0; i < nslots; ++i) {
        if (slots[i].enable == 0) continue;
        VapNeighborList list;
        apNeighborBuildList(&slots[i], &list);
        rc |= wlanSetNeighborTab(&list, slots[i].radio, slots[i].apIdx);
    }
    return rc;
}

int apNeighborPeriodMs(void) {
    // The environment is read once, on the first call; a value outside 10 to 3600000 ms, or one
    // that is not a number, gives 60000 ms, e.g. "5" yields 60000.
    static const int ms = [] {
        const char *v = std::getenv("HUB_NEIGHBOR_PERIOD_MSEC");
        const long n = v != nullptr ? std::strtol(v, nullptr, 10) : 0;
        return n >= 10 && n <= 3600000 ? static_cast<int>(n) : 60000;
    }();
    return ms;
}

int swApNeighborsSetup(void) {
    // The thread is started only when wlanIsDUTCalc reports nonzero.
    if (wlanIsDUTCalc() == 0) {
        NEIGHBOR_ERR("Not cal, stop to create roam neighbor process.......\r\n");
        return -1;
    }
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    // Detached, so no one joins the thread and its resources are released when it returns.
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    pthread_t t;
    const int rc = pthread_create(&t, &attr, neighborThread, nullptr);
    pthread_attr_destroy(&attr);
    if (rc != 0) {
        NEIGHBOR_ERR("Create pthread neighbor   error.");
        return -1;
    }
    return 0;
}

// The slot's init callback is neighborModInit, which adds the operations and starts the thread.
void apNeighborModRegister(void) { ucl_op_registerOpApiArray(NEIGHBOR_SLOT, neighborModInit); }

}  // extern "C"
