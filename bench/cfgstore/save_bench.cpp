// The cost of one save against the size of the configuration document, for
// documents of 10 KB to 150 KB: the 22 configuration modules of the daemon,
// their tables grown until the live document has the size asked for.
//
// Baseline, measured in the same iterations: zlib compressing the same
// document alone (compress(), default level) -- the floor of any save that
// compresses the document. For comparison, the compression of the whole
// 1 MiB JSON buffer that a save used to do.
//
// Counters (means per iteration): doc_bytes (live document), save_us,
// zlib_doc_us (floor), ratio = save_us / zlib_doc_us, json_us (building and
// printing the document, part of save_us), des_us (the cipher over the blob's
// data, part of save_us), full_buffer_us (compressing the
// whole 1 MiB buffer), blob_bytes (stored blob, 0 when refused), refused
// (1 when the configuration does not fit the loader's 64 KiB).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <utility>
#include <vector>

#include "store_testkit.h"

using namespace storekit;

namespace {

// Module, slot, table rows, fields per row (numbers and texts alternate).
struct BenchMod {
    const char *name;
    int slot;
    int rows;
    int fields;
};
constexpr BenchMod kMods[] = {
    {"SYSLOG", 1, 1, 12},        {"LAN", 3, 1, 20},           {"DHCPS", 4, 33, 6},        {"PASSWORD", 5, 2, 6},
    {"RADIO", 6, 2, 40},         {"MSSID", 8, 16, 36},        {"MACFILTER", 9, 1024, 3},  {"MACFILTERFIT", 10, 256, 3},
    {"WDS", 11, 1, 16},          {"WEBCTRL", 12, 1, 8},       {"DATE_TIME", 13, 1, 12},   {"PWDOG", 14, 1, 8},
    {"CONFIGVERSION", 18, 1, 2}, {"APCOMMENT", 19, 1, 2},     {"APMGMT", 20, 1, 10},      {"RATESET", 23, 2, 14},
    {"BANDSTEERING", 24, 1, 10}, {"CFGMD5", 25, 1, 2},        {"wlanDhcpFilter", 26, 16, 4},
    {"StromControl", 28, 1, 6},  {"CLOUD", 29, 1, 40},        {"cloudMgt", 30, 1, 14},
};
constexpr int kModCount = sizeof kMods / sizeof kMods[0];
constexpr int kTextLen = 32;

constexpr int numbers(int fields) { return (fields + 1) / 2; }
constexpr int texts(int fields) { return fields / 2; }
constexpr int rowSize(int fields) { return numbers(fields) * 4 + texts(fields) * kTextLen; }

unsigned char *g_buf[kModCount];
UCL_MOD_CFG g_cfg[kModCount];
char g_keys[64][8];

uint32_t *num(int m, int row, int k) {
    return reinterpret_cast<uint32_t *>(g_buf[m] + row * rowSize(kMods[m].fields) + k * 4);
}
char *text(int m, int row, int k) {
    return reinterpret_cast<char *>(g_buf[m] + row * rowSize(kMods[m].fields) + numbers(kMods[m].fields) * 4 +
                                    k * kTextLen);
}

// Table rows in use: the table modules grow with the document size asked for.
int g_rows[kModCount];

template <int I>
int getSize() {
    return g_rows[I] * rowSize(kMods[I].fields);
}
template <int I>
int setBuffer(void *b) {
    g_buf[I] = static_cast<unsigned char *>(b);
    return 0;
}
template <int I>
int loadDefault() {
    const BenchMod &m = kMods[I];
    for (int r = 0; r < g_rows[I]; ++r) {
        for (int k = 0; k < numbers(m.fields); ++k) *num(I, r, k) = static_cast<uint32_t>((r * 7919 + k * 104729 + I) % 100000);
        for (int k = 0; k < texts(m.fields); ++k) {
            if (k == 0)
                std::snprintf(text(I, r, k), kTextLen, "%02X:%02X:%02X:%02X:%02X:%02X", 0x00, 0xA0, I, r >> 8, r & 0xFF, k);
            else
                std::snprintf(text(I, r, k), kTextLen, "%s-%d-entry-%d", m.name, r, k);
        }
    }
    return 0;
}
template <int I>
void *toJson() {
    const BenchMod &m = kMods[I];
    cJSON *o = cJSON_CreateObject();
    cJSON *arr = cJSON_AddArrayToObject(o, "list");
    for (int r = 0; r < g_rows[I]; ++r) {
        cJSON *row = cJSON_CreateObject();
        for (int k = 0; k < numbers(m.fields); ++k) cJSON_AddNumberToObject(row, g_keys[2 * k], *num(I, r, k));
        for (int k = 0; k < texts(m.fields); ++k)
            cJSON_AddStringToObject(row, g_keys[2 * k + 1], std::string(text(I, r, k), strnlen(text(I, r, k), kTextLen)).c_str());
        cJSON_AddItemToArray(arr, row);
    }
    return o;
}
template <int I>
int initModule(int slot) {
    return ucl_op_addMod(slot, nullptr) | ucl_op_setModCfg(slot, &g_cfg[I]);
}
template <int I>
void registrar() {
    ucl_op_registerOpApiArray(kMods[I].slot, initModule<I>);
}

template <size_t... I>
std::vector<UCL_MOD_REGISTRAR> describe(std::index_sequence<I...>) {
    ((std::snprintf(g_cfg[I].name, sizeof g_cfg[I].name, "%s", kMods[I].name), g_cfg[I].pfnLoadDefault = loadDefault<I>,
      g_cfg[I].pfnGetSize = getSize<I>, g_cfg[I].pfnSetBuffer = setBuffer<I>, g_cfg[I].pfnToJson = toJson<I>),
     ...);
    return {registrar<I>...};
}

MemPartition g_part;
std::vector<UCL_MOD_REGISTRAR> g_regs;

// Starts the store with the tables at scale times their full size; the
// live document's length.
size_t startStore(double scale) {
    for (int m = 0; m < kModCount; ++m)
        g_rows[m] = kMods[m].rows == 1 ? 1 : std::max(1, static_cast<int>(kMods[m].rows * scale + 0.5));
    usrconf_resetForTest();
    g_part.erase();
    if (buildRegistry(g_regs.data(), static_cast<int>(g_regs.size())) != 0 || usrconf_init(0) != 0) return 0;
    return strnlen(usrconf_jsonBuffer(), USRCONF_JSON_HALF_LEN);
}

// The scale whose document is closest to target bytes (bisection).
double scaleFor(size_t target) {
    double lo = 0, hi = 4;
    for (int i = 0; i < 30; ++i) {
        const double mid = (lo + hi) / 2;
        (startStore(mid) < target ? lo : hi) = mid;
    }
    return hi;
}

void BM_SaveAgainstDocumentSize(benchmark::State &state) {
    static bool described = [] {
        for (int k = 0; k < 64; ++k) std::snprintf(g_keys[k], sizeof g_keys[k], "key%02d", k);
        g_regs = describe(std::make_index_sequence<kModCount>{});
        installEnv(&g_part);
        return true;
    }();
    (void)described;
    const size_t docBytes = startStore(scaleFor(static_cast<size_t>(state.range(0)) * 1000));
    if (docBytes == 0) {
        state.SkipWithError("store set-up failed");
        return;
    }
    std::vector<unsigned char> out(compressBound(USRCONF_JSON_BUF_LEN));
    double saveNs = 0, zlibNs = 0, jsonNs = 0, fullNs = 0, desNs = 0;
    std::vector<unsigned char> plain(USRCONF_READ_MAX);
    int refused = 0;
    uint32_t change = 0;
    for (auto _ : state) {
        using clock = std::chrono::steady_clock;
        // A change to save, as after an operation.
        *num(5, 0, 1) = ++change;
        const auto t0 = clock::now();
        const int rc = _usrconf_save();
        const auto t1 = clock::now();
        const char *doc = usrconf_jsonBuffer();
        uLongf len = out.size();
        const int zr = compress(out.data(), &len, reinterpret_cast<const Bytef *>(doc), strnlen(doc, USRCONF_JSON_HALF_LEN));
        const auto t2 = clock::now();
        _save_config_to_jsonstring_into_buff(0);
        const auto t3 = clock::now();
        uLongf full = out.size();
        const int fr = compress(out.data(), &full, reinterpret_cast<const Bytef *>(doc), USRCONF_JSON_BUF_LEN);
        const auto t4 = clock::now();
        // The cipher over the stored blob's data: a cost of the blob format.
        const std::vector<unsigned char> blob = g_part.blob();
        const auto t5 = clock::now();
        if (rc == 1)
            des_min_do(blob.data() + USRCONF_HEAD_LEN, static_cast<int>(blob.size() - USRCONF_HEAD_LEN), plain.data(),
                       static_cast<int>(plain.size()), seal_getConfigCipherKey(), 0);
        const auto t6 = clock::now();
        desNs += std::chrono::duration<double, std::nano>(t6 - t5).count();
        g_part.log.clear();  // the memory partition's record of writes
        if (zr != Z_OK || fr != Z_OK) {
            state.SkipWithError("compression failed");
            return;
        }
        if (rc != 1) ++refused;
        benchmark::DoNotOptimize(len);
        benchmark::DoNotOptimize(full);
        const double s = std::chrono::duration<double, std::nano>(t1 - t0).count();
        saveNs += s;
        zlibNs += std::chrono::duration<double, std::nano>(t2 - t1).count();
        jsonNs += std::chrono::duration<double, std::nano>(t3 - t2).count();
        fullNs += std::chrono::duration<double, std::nano>(t4 - t3).count();
        state.SetIterationTime(s * 1e-9);
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["doc_bytes"] = static_cast<double>(docBytes);
    state.counters["save_us"] = saveNs / n / 1000;
    state.counters["zlib_doc_us"] = zlibNs / n / 1000;
    state.counters["ratio"] = saveNs / zlibNs;
    state.counters["json_us"] = jsonNs / n / 1000;
    state.counters["full_buffer_us"] = fullNs / n / 1000;
    state.counters["des_us"] = desNs / n / 1000;
    state.counters["refused"] = refused == static_cast<int>(n) ? 1 : refused ? 0.5 : 0;
    state.counters["blob_bytes"] = refused ? 0 : static_cast<double>(g_part.blob().size());
}
BENCHMARK(BM_SaveAgainstDocumentSize)
    ->Arg(10)->Arg(25)->Arg(50)->Arg(75)->Arg(100)->Arg(125)->Arg(150)->Arg(175)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond)
    ->MinTime(1.0);

}  // namespace

// The store prints to standard output: that goes to /dev/null, the report to
// standard error.
int main(int argc, char **argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::ConsoleReporter reporter;
    reporter.SetOutputStream(&std::cerr);
    reporter.SetErrorStream(&std::cerr);
    if (!std::freopen("/dev/null", "w", stdout)) return 1;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
