// The producer's cost of syslogAdd (catalogue lookup, formatting, the
// record, the post) against a bare msgsnd of the same 460-byte record, and
// the records per second the log task takes into the ring with the remote
// output on. Uses the log queue's fixed key: run it on the simulated board,
//   board/sandbox --build BUILD -- BUILD/bin/log_bench --benchmark_repetitions=5
// The benchmarks run in the order written: the last one starts the engine.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/ipc.h>
#include <sys/msg.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <thread>

#include "log_internal.h"
#include "poolmgr.h"
#include "productinfo.h"
#include "syslog.h"

namespace {

constexpr uint16_t kServerPort = 5514;

struct QMsg {
    long type;
    LOG_ENTRY entry;
};

int queue() { return msgget(SYSLOG_QUEUE_KEY, IPC_CREAT | 0600); }

// Posts as many records as the empty queue holds, timed; then takes them off
// the queue, untimed. The producer never meets a full queue or a reader, so
// the figure is the producer's own cost.
template <typename Post>
void postBatches(benchmark::State &state, Post post) {
    const int q = queue();
    msqid_ds ds{};
    if (q < 0 || msgctl(q, IPC_STAT, &ds) != 0) {
        state.SkipWithError("log queue");
        return;
    }
    const int room = static_cast<int>(ds.msg_qbytes / sizeof(LOG_ENTRY));
    QMsg m;
    int failed = 0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        for (int i = 0; i < room; ++i) failed += post() != 0;
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
        while (msgrcv(q, &m, sizeof m.entry, 0, IPC_NOWAIT | MSG_NOERROR) >= 0) {
        }
    }
    const auto records = static_cast<double>(state.iterations() * room);
    state.counters["per_record"] = benchmark::Counter(records, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["batch"] = room;
    state.counters["failed"] = failed;
}

void BM_SyslogAdd(benchmark::State &state) {
    postBatches(state, [] { return syslogAdd(0x50120005, "192.168.0.10", "255.255.255.0"); });
}

// The post of syslogAdd alone, with a record prepared once.
void BM_SyslogPostPrepared(benchmark::State &state) {
    static LOG_ENTRY e;
    syslogFmtInfo(&e, 0x50120005, "LAN IP and mask changed to 192.168.0.10 and 255.255.255.0");
    postBatches(state, [] { return syslogPost(&e); });
}

void BM_BareMsgsnd(benchmark::State &state) {
    static QMsg m;
    m.type = SYSLOG_ENTRY_KIND;
    syslogFmtInfo(&m.entry, 0x50120005, "LAN IP and mask changed to 192.168.0.10 and 255.255.255.0");
    const int q = queue();
    postBatches(state, [q] { return msgsnd(q, &m, sizeof m.entry, IPC_NOWAIT); });
}

// What syslogAdd does before the post: lookup, formatting, the record.
void BM_SyslogAddWithoutPost(benchmark::State &state) {
    const SYSLOG_ARG args[] = {syslog_detail::toArg("192.168.0.10"), syslog_detail::toArg("255.255.255.0")};
    LOG_ENTRY e;
    for (auto _ : state) {
        char text[SYSLOG_TEXT_LEN];
        logFormatArgs(text, sizeof text, logGetFormat(0x50120005), args, 2);
        syslogFmtInfo(&e, 0x50120005, text);
        benchmark::DoNotOptimize(e);
    }
    state.SetItemsProcessed(state.iterations());
}

// The running engine: ring on, remote output on to a listener on the board,
// flash off (the defaults). A producer thread posts batches of prepared
// records with blocking msgsnd; the time is until the task has taken them.
void BM_LogTaskIntoRingWithRemote(benchmark::State &state) {
    static bool started = false;
    static SYSLOG_CFG slice;
    if (!started) {
        readOxConfig();
        ucSyslog_setBuffer(&slice);
        ucSyslog_loadDefault();
        ucSyslog_execute();
        started = true;
    }
    if (syslogState() != kSyslogRunning) {
        state.SkipWithError("log engine not running (INCLUDE_LOG?)");
        return;
    }
    const int udp = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(kServerPort);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(udp, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
        state.SkipWithError("bind");
        return;
    }
    timeval tv{0, 200000};
    setsockopt(udp, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    std::atomic<bool> stop{false};
    std::atomic<uint64_t> datagrams{0};
    std::thread listener([&] {
        char buf[512];
        while (!stop.load())
            if (recv(udp, buf, sizeof buf, 0) > 0) datagrams.fetch_add(1, std::memory_order_relaxed);
    });
    SYSLOG_CFG c;
    syslogCfgRead(0, sizeof c, &c);
    c.serverIp = INADDR_LOOPBACK;
    c.serverPort = kServerPort;
    c.serverEnable = static_cast<uint8_t>(state.range(1));
    syslogCfgWrite(0, sizeof c, &c);

    const int batch = static_cast<int>(state.range(0));
    QMsg m;
    m.type = SYSLOG_ENTRY_KIND;
    syslogFmtInfo(&m.entry, 0x50120005, "LAN IP and mask changed to 192.168.0.10 and 255.255.255.0");
    const int q = queue();
    for (auto _ : state) {
        const uint64_t target = syslogTakenCount() + static_cast<uint64_t>(batch);
        const auto t0 = std::chrono::steady_clock::now();
        for (int i = 0; i < batch; ++i) msgsnd(q, &m, sizeof m.entry, 0);
        while (syslogTakenCount() < target) std::this_thread::yield();
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    stop.store(true);
    listener.join();
    close(udp);
    state.SetItemsProcessed(state.iterations() * batch);
    state.counters["datagrams"] = static_cast<double>(datagrams.load());
    state.counters["ring_held"] = logRingHeld();
}

}  // namespace

BENCHMARK(BM_SyslogAdd)->UseManualTime();
BENCHMARK(BM_BareMsgsnd)->UseManualTime();
BENCHMARK(BM_SyslogPostPrepared)->UseManualTime();
BENCHMARK(BM_SyslogAddWithoutPost);
// Last: it starts the engine, whose task then owns the queue.
// Arguments: records per batch, remote server enabled (the second row, with
// the server disabled, shows what the datagrams cost).
BENCHMARK(BM_LogTaskIntoRingWithRemote)
    ->Args({10000, 1})
    ->Args({10000, 0})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

int main(int argc, char **argv) {
    ucl_initMemPool();
    if (!std::freopen("/dev/null", "w", stdout)) return 1;  // the engine's console lines
    // Warm-up: the queue, the catalogue and the allocator are touched
    // before the first figure is taken.
    const int q = queue();
    QMsg m{};
    for (int round = 0; round < 2000; ++round) {
        for (int i = 0; i < 30; ++i) syslogAdd(0x50120005, "192.168.0.10", "255.255.255.0");
        while (msgrcv(q, &m, sizeof m.entry, 0, IPC_NOWAIT | MSG_NOERROR) >= 0) {
        }
    }
    benchmark::Initialize(&argc, argv);
    benchmark::ConsoleReporter reporter(benchmark::ConsoleReporter::OO_Tabular);
    reporter.SetOutputStream(&std::cerr);
    reporter.SetErrorStream(&std::cerr);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    return 0;
}
