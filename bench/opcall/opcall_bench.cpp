// Operation calls against bare loopback TCP exchanges of the same sizes.
//
// The server side is the real request loop (in a thread of this process)
// with one trivial read operation; the baseline is a minimal server that
// reads a request and answers with a reply of the same size as the request
// service would.  Both run in the same program and the same run, and the
// median of several repetitions is compared at the end.
//
// Binds 127.0.0.1:51237: run on the simulated board
// (board/sandbox --build DIR -- DIR/bin/opcall_bench), see bench/opcall/run.sh.
#include <sys/socket.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "opcall.h"
#include "request_service.h"
#include "slow_clients.h"

namespace {

constexpr uint32_t kReadOp = 0x00010001;
constexpr int kReps = 7;

// ---- the trivial read operation ----

std::atomic<uint32_t> g_counter{0};
int opRead(UCM_MSG_INFO* m) {
    if (m->inSize != 0) return -1;
    const uint32_t v = ++g_counter;
    return reqsvc::giveBytes(m, &v, sizeof v);
}
const UCL_FUNC_DATA kOps[] = {{0, nullptr}, {kReadOp, opRead}, {UCL_OP_END, nullptr}};
const UCL_MOD_REGISTRAR kRegs[] = {reqsvc::registerOps<1, kOps>};

// ---- wire sizes of one wrpOpDo of that operation ----

constexpr size_t kTransReq = 32 + 24;    // begin / commit request
constexpr size_t kTransReply = 32 + 52;  // their replies
constexpr size_t kOpReq = 32 + 4;        // op ID, no input
constexpr size_t kOpReply = 32 + 4;      // four bytes of output

// ---- bare exchanges ----

using wire::recvAll;
using wire::sendAll;

// One exchange as a bare client: connect, send req, read replyLen bytes, close.
bool bareExchange(uint16_t port, const std::vector<uint8_t>& req, size_t replyLen) {
    int fd = wire::connectTo(port);
    if (fd < 0) return false;
    uint8_t buf[256];
    bool ok = sendAll(fd, req) && recvAll(fd, buf, replyLen);
    close(fd);
    return ok;
}

// A request of the request service's shape: total length at 4; the bare
// server takes the size of its reply from the word at 8.
std::vector<uint8_t> request(size_t total, uint32_t word8, int32_t modId, const std::vector<uint8_t>& data) {
    std::vector<uint8_t> v(32 + data.size(), 0);
    v[0] = 1;
    v[1] = 1;
    uint32_t t = static_cast<uint32_t>(total);
    memcpy(&v[4], &t, 4);
    memcpy(&v[8], &word8, 4);
    memcpy(&v[24], &modId, 4);
    uint16_t sub = static_cast<uint16_t>(8 + data.size());
    memcpy(&v[30], &sub, 2);
    std::copy(data.begin(), data.end(), v.begin() + 32);
    v.resize(total, 0);
    return v;
}

// The minimal server: accept, read the request (length from its header),
// answer with as many bytes as the word at offset 8 asks for, close.
class BareServer {
public:
    BareServer() {
        fd_ = wire::listenLoopback(&port_);
        thread_ = std::thread([this] { run(); });
    }
    ~BareServer() {
        stop_ = true;
        shutdown(fd_, SHUT_RDWR);
        thread_.join();
        close(fd_);
    }
    uint16_t port() const { return port_; }

private:
    void run() {
        uint8_t buf[4096];
        uint8_t reply[4096] = {};
        while (!stop_) {
            int c = accept(fd_, nullptr, nullptr);
            if (c < 0) continue;
            uint32_t total = 0, want = 0;
            if (recvAll(c, buf, 24)) {
                memcpy(&total, buf + 4, 4);
                memcpy(&want, buf + 8, 4);
                if (total >= 24 && total <= sizeof buf && want <= sizeof reply && recvAll(c, buf + 24, total - 24))
                    sendAll(c, reply, want);
            }
            close(c);
        }
    }
    int fd_ = -1;
    uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

BareServer* g_bare = nullptr;

// ---- benchmarks ----
//
// The two sides of a comparison run alternately inside one benchmark, one
// call each in turn (the order swapped every iteration), so that whatever
// else the machine does at the moment weighs on both alike.  The reported
// time is the operation side; the counters carry both sides per call and
// their ratio.

double secondsOf(std::chrono::steady_clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

// CPU time of the whole process: the client, the server thread and the
// kernel's work on their behalf.  Less sensitive to other load than the clock.
double processCpuSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

template <typename OpSide, typename BareSide>
void paired(benchmark::State& state, OpSide op, BareSide bare) {
    double opSec = 0, bareSec = 0, opCpu = 0, bareCpu = 0;
    bool opFirst = true;
    for (auto _ : state) {
        double wall[2] = {}, cpu[2] = {};
        for (int k = 0; k < 2; ++k) {
            const bool runOp = (k == 0) == opFirst;
            const double c0 = processCpuSeconds();
            const auto t0 = std::chrono::steady_clock::now();
            const bool ok = runOp ? op() : bare();
            const double t = secondsOf(std::chrono::steady_clock::now() - t0);
            const double c = processCpuSeconds() - c0;
            if (!ok) {
                state.SkipWithError(runOp ? "operation call failed" : "bare exchange failed");
                return;
            }
            wall[runOp ? 0 : 1] = t;
            cpu[runOp ? 0 : 1] = c;
        }
        opFirst = !opFirst;
        opSec += wall[0];
        bareSec += wall[1];
        opCpu += cpu[0];
        bareCpu += cpu[1];
        state.SetIterationTime(wall[0]);
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["op_us"] = opSec / n * 1e6;
    state.counters["bare_us"] = bareSec / n * 1e6;
    state.counters["ratio"] = bareSec > 0 ? opSec / bareSec : 0;
    state.counters["cpu_ratio"] = bareCpu > 0 ? opCpu / bareCpu : 0;
}

// wrpOpDo (begin, op, commit) against three bare exchanges of the same sizes.
void BM_WrpOpDoVsBare3(benchmark::State& state) {
    const auto begin = request(kTransReq, kTransReply, 0, std::vector<uint8_t>(24, 0));
    const auto op = request(kOpReq, kOpReply, 88, {1, 0, 1, 0});
    const uint16_t port = g_bare->port();
    paired(
        state,
        [] {
            uint32_t v;
            return wrpOpDo(kReadOp, nullptr, 0, &v, 4, WRP_TRANS_SHARED) == 0;
        },
        [&] {
            return bareExchange(port, begin, kTransReply) && bareExchange(port, op, kOpReply) &&
                   bareExchange(port, begin, kTransReply);
        });
}

// One op exchange with the request loop against one bare exchange: the same
// bare client on both sides, so only the servers differ.
void BM_OpExchangeVsBare1(benchmark::State& state) {
    std::vector<uint8_t> id(4);
    memcpy(id.data(), &kReadOp, 4);
    const auto toLoop = request(kOpReq, 0, 88, id);
    const auto toBare = request(kOpReq, kOpReply, 88, id);
    const uint16_t port = g_bare->port();
    paired(
        state, [&] { return bareExchange(UCM_PORT, toLoop, kOpReply); },
        [&] { return bareExchange(port, toBare, kOpReply); });
}

// 16 client threads calling shared reads at once.
void BM_SharedReads16(benchmark::State& state) {
    for (auto _ : state) {
        uint32_t v;
        if (wrpOpDo(kReadOp, nullptr, 0, &v, 4, WRP_TRANS_SHARED) != 0) {
            state.SkipWithError("wrpOpDo failed");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations());
}

// N clients calling wrpOpDo (begin, op, commit) at once, exclusive, so that
// all but one wait for admission; optionally beside one drip sender and 16
// idle connections.  Each iteration first times three bare exchanges of the
// same sizes, one client alone, as the baseline of this run; the counters
// give the throughput in calls per baseline time (1.0: as fast as one client
// doing bare exchanges) and the slowest call in baseline times.
void BM_ConcurrentWrpOpDo(benchmark::State& state) {
    const int clients = static_cast<int>(state.range(0));
    const bool attacked = state.range(1) != 0;
    const double runFor = 3.0;  // seconds of calls per iteration
    const auto begin = request(kTransReq, kTransReply, 0, std::vector<uint8_t>(24, 0));
    const auto op = request(kOpReq, kOpReply, 88, {1, 0, 1, 0});
    const uint16_t port = g_bare->port();
    double thrRatio = 0, maxRatio = 0, perSec = 0, maxMs = 0, baseUs = 0;
    for (auto _ : state) {
        // Baseline: the median of bare three-exchange sequences.
        std::vector<double> base;
        for (int i = 0; i < 101; ++i) {
            const auto t0 = std::chrono::steady_clock::now();
            if (!bareExchange(port, begin, kTransReply) || !bareExchange(port, op, kOpReply) ||
                !bareExchange(port, begin, kTransReply)) {
                state.SkipWithError("bare exchange failed");
                return;
            }
            base.push_back(secondsOf(std::chrono::steady_clock::now() - t0));
        }
        std::nth_element(base.begin(), base.begin() + 50, base.end());
        const double bare3 = base[50];

        std::unique_ptr<wire::SlowClients> attack;
        if (attacked) {
            attack = std::make_unique<wire::SlowClients>(16, kReadOp);
            usleep(300000);  // the slots are taken
        }
        std::atomic<int> failures{0};
        std::atomic<long> calls{0};
        std::vector<double> slowest(static_cast<size_t>(clients), 0);
        std::vector<std::thread> ts;
        const auto t0 = std::chrono::steady_clock::now();
        for (int c = 0; c < clients; ++c) {
            ts.emplace_back([&, c] {
                while (secondsOf(std::chrono::steady_clock::now() - t0) < runFor) {
                    uint32_t v;
                    const auto t = std::chrono::steady_clock::now();
                    if (wrpOpDo(kReadOp, nullptr, 0, &v, 4, WRP_TRANS_EXCLUSIVE) != 0) ++failures;
                    ++calls;
                    auto& m = slowest[static_cast<size_t>(c)];
                    m = std::max(m, secondsOf(std::chrono::steady_clock::now() - t));
                }
            });
        }
        for (auto& t : ts) t.join();
        const double wall = secondsOf(std::chrono::steady_clock::now() - t0);
        attack.reset();
        if (failures != 0) {
            state.SkipWithError("wrpOpDo failed");
            return;
        }
        const double maxLat = *std::max_element(slowest.begin(), slowest.end());
        state.SetIterationTime(wall);
        perSec = static_cast<double>(calls) / wall;
        maxMs = maxLat * 1e3;
        baseUs = bare3 * 1e6;
        thrRatio = perSec * bare3;
        maxRatio = maxLat / bare3;
    }
    state.counters["calls_per_s"] = perSec;
    state.counters["max_ms"] = maxMs;
    state.counters["bare3_us"] = baseUs;
    state.counters["thr_ratio"] = thrRatio;
    state.counters["max_ratio"] = maxRatio;
}

BENCHMARK(BM_WrpOpDoVsBare3)->Repetitions(kReps)->DisplayAggregatesOnly(true)->UseManualTime();
BENCHMARK(BM_OpExchangeVsBare1)->Repetitions(kReps)->DisplayAggregatesOnly(true)->UseManualTime();
BENCHMARK(BM_SharedReads16)->Threads(16)->Repetitions(kReps)->DisplayAggregatesOnly(true)->UseRealTime();
BENCHMARK(BM_ConcurrentWrpOpDo)
    ->ArgsProduct({{1, 16, 32, 64}, {0, 1}})
    ->ArgNames({"clients", "slow"})
    ->Iterations(1)
    ->Repetitions(3)
    ->DisplayAggregatesOnly(true)
    ->UseManualTime();

// Keeps the medians and prints the ratios after the table.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    explicit RatioReporter(OutputOptions opts) : ConsoleReporter(opts) {}
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const auto& r : runs) {
            if (r.run_type != Run::RT_Aggregate || r.aggregate_name != "median") continue;
            const auto& nm = r.run_name;
            auto& c = counters_[nm.args.empty() ? nm.function_name : nm.function_name + "/" + nm.args];
            for (const auto& [k, v] : r.counters) c[k] = v.value;
        }
        ConsoleReporter::ReportRuns(runs);
    }
    void Finalize() override {
        ConsoleReporter::Finalize();
        printf("\nmedians of %d repetitions\n", kReps);
        auto ratio = [&](const char* bm, const char* what) {
            auto it = counters_.find(bm);
            if (it == counters_.end()) return;
            auto& c = it->second;
            printf("%-48s %6.3f  (%.1f us / %.1f us; process CPU time ratio %.3f)\n", what, c["ratio"], c["op_us"],
                   c["bare_us"], c["cpu_ratio"]);
        };
        ratio("BM_WrpOpDoVsBare3", "ratio wrpOpDo / three bare exchanges:");
        ratio("BM_OpExchangeVsBare1", "ratio op exchange / one bare exchange:");
        if (auto it = counters_.find("BM_SharedReads16"); it != counters_.end())
            printf("%-48s %6.0f\n", "16 threads, shared reads, wrpOpDo per second:", it->second["items_per_second"]);
        printf("\nexclusive wrpOpDo from N clients at once; baseline: three bare exchanges, one client\n");
        printf("%-8s %-5s %10s %10s %12s %10s %10s\n", "clients", "slow", "calls/s", "slowest", "baseline",
               "thr_ratio", "max_ratio");
        for (int slow : {0, 1}) {
            for (int n : {1, 16, 32, 64}) {
                const std::string key =
                    "BM_ConcurrentWrpOpDo/clients:" + std::to_string(n) + "/slow:" + std::to_string(slow);
                auto it = counters_.find(key);
                if (it == counters_.end()) continue;
                auto& c = it->second;
                printf("%-8d %-5s %10.0f %8.1fms %10.1fus %10.3f %10.1f\n", n, slow ? "yes" : "no",
                       c["calls_per_s"], c["max_ms"], c["bare3_us"], c["thr_ratio"], c["max_ratio"]);
            }
        }
        fflush(stdout);
    }

private:
    std::map<std::string, std::map<std::string, double>> counters_;
};

}  // namespace

int main(int argc, char** argv) {
    if (reqsvc::initService(kRegs) != nullptr) return 1;
    reqsvc::RequestLoop loop;
    if (!loop.start([] {
            uint32_t v;
            return wrpOpDo(kReadOp, nullptr, 0, &v, 4, WRP_TRANS_SHARED) == 0;
        })) {
        fprintf(stderr, "opcall_bench: the request loop did not start (port 51237 taken?)\n");
        return 1;
    }
    BareServer bare;
    g_bare = &bare;

    benchmark::Initialize(&argc, argv);
    RatioReporter reporter(isatty(STDOUT_FILENO) ? benchmark::ConsoleReporter::OO_Defaults
                                                 : benchmark::ConsoleReporter::OO_Tabular);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    g_bare = nullptr;
    loop.stop();
    return 0;
}
