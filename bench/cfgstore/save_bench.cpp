// One save of a realistic full configuration (the 22 configuration modules of
// the daemon with their tables filled) against zlib compressing the same
// 1 MiB JSON buffer alone, measured in the same run.
//
// Counters: save_us and compress_us (mean per iteration), ratio (save time /
// compression time, aim <= 1.5), blob_bytes (the sealed blob), doc_bytes (the
// live document).
#include <benchmark/benchmark.h>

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

template <int I>
int getSize() {
    return kMods[I].rows * rowSize(kMods[I].fields);
}
template <int I>
int setBuffer(void *b) {
    g_buf[I] = static_cast<unsigned char *>(b);
    return 0;
}
template <int I>
int loadDefault() {
    const BenchMod &m = kMods[I];
    for (int r = 0; r < m.rows; ++r) {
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
    for (int r = 0; r < m.rows; ++r) {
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

bool setUpStore() {
    static bool ready = [] {
        for (int k = 0; k < 64; ++k) std::snprintf(g_keys[k], sizeof g_keys[k], "key%02d", k);
        static std::vector<UCL_MOD_REGISTRAR> regs = describe(std::make_index_sequence<kModCount>{});
        installEnv(&g_part);
        if (buildRegistry(regs.data(), static_cast<int>(regs.size())) != 0) return false;
        return usrconf_init(0) == 0;
    }();
    return ready;
}

void BM_SaveAgainstCompression(benchmark::State &state) {
    if (!setUpStore()) {
        state.SkipWithError("store set-up failed");
        return;
    }
    std::vector<unsigned char> out(USRCONF_RAW_BUF_LEN);
    double saveNs = 0, compressNs = 0;
    uint32_t change = 0;
    for (auto _ : state) {
        using clock = std::chrono::steady_clock;
        // A change to save, as after an operation.
        *num(5, 0, 1) = ++change;
        const auto t0 = clock::now();
        const int rc = _usrconf_save();
        const auto t1 = clock::now();
        uLongf len = out.size();
        const int zr = compress(out.data(), &len, reinterpret_cast<const Bytef *>(usrconf_jsonBuffer()), USRCONF_JSON_BUF_LEN);
        const auto t2 = clock::now();
        if (rc != 1 || zr != Z_OK) {
            state.SkipWithError("save or compression failed");
            return;
        }
        benchmark::DoNotOptimize(len);
        const double s = std::chrono::duration<double, std::nano>(t1 - t0).count();
        const double c = std::chrono::duration<double, std::nano>(t2 - t1).count();
        saveNs += s;
        compressNs += c;
        state.SetIterationTime(s * 1e-9);
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["save_us"] = saveNs / n / 1000;
    state.counters["compress_us"] = compressNs / n / 1000;
    state.counters["ratio"] = saveNs / compressNs;
    state.counters["blob_bytes"] = static_cast<double>(g_part.blob().size());
    state.counters["doc_bytes"] = static_cast<double>(strnlen(usrconf_jsonBuffer(), USRCONF_JSON_HALF_LEN));
    state.counters["data_bytes"] = usrconf_dataSize();
}
BENCHMARK(BM_SaveAgainstCompression)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(3.0);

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
