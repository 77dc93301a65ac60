// libopcall against a scripted server: the bytes it sends, and how it
// copes with replies that are cut short, oversized, slow or split.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "fake_server.h"
#include "opcall.h"

namespace {

using fake::Answer;
using fake::Bytes;

// A loopback port with nobody behind it: bound once, noted, closed.
int deadPort() {
    // Tests the client library's wire exchange against fake::Server, a loopback server that
    // records each request and answers as each test's script says. The Wire fixture points the
    // library at a dead port before and after every test and clears both time-outs. use()
    // redirects the library to the test's own server. Tests check the exact bytes of begin, op,
    // commit and withdraw requests. They also check how result codes and malformed, split or
    // silent replies become return values, and that a per-call or per-thread deadline bounds the
    // total time of several exchanges.
    static const int port = [] {
        fake::Server probe([](const Bytes&) { return Answer{}; });
        // The probe server is destroyed when the lambda returns, so its port is closed. The port
        // is noted once per process, and connects to it are refused at once.
        return probe.port();
    }();
    return port;
}

class Wire : public ::testing::Test {
protected:
    // The memory pool is set up once for the suite. Replies handed back by exchanges are later
    // freed with ucl_memFree.
    static void SetUpTestSuite() { ASSERT_EQ(ucl_initMemPool(), 0); }
    // Outside the board nothing may reach the daemon's own port.
    void SetUp() override { wrpSetServerPort(deadPort()); }
    // Resets the port and both time-outs to 0. The last call of
    // TimeOutBoundsTheWholeCallNotEachExchange shows that 0 lets a call run without a limit.
    void TearDown() override {
        wrpSetServerPort(deadPort());
        wrpSetCallTimeoutMsec(0);
        wrpSetThreadDeadlineMsec(0);
    }
    void use(fake::Server& s) { wrpSetServerPort(s.port()); }
};

// A well-behaved server: transactions get ID 0x1234; op 0x00010001 answers
// four bytes, op 0x00010002 fails, everything else succeeds without data.
Answer wellBehaved(const Bytes& req) {
    // Every transaction request gets ID 0x1234, which later op, commit and withdraw requests must
    // carry.
    if (fake::isTrans(req)) return {{fake::transReply(req, 0x1234)}};
    switch (fake::opIdOf(req)) {
    case 0x00010001: return {{fake::dataReply(req, {1, 2, 3, 4})}};
    case 0x00010002: return {{fake::resultReply(-1)}};
    default: return {{fake::resultReply(0)}};
    }
}

TEST_F(Wire, RequestsCarryTheDocumentedBytes) {
    fake::Server srv(wellBehaved);
    use(srv);
    const uint8_t input[5] = {9, 8, 7, 6, 5};
    uint8_t out[4] = {};
    // One shared call sends three requests: begin, the op, then commit. The four reply bytes land
    // in out.
    ASSERT_EQ(wrpOpDo(0x00010001, input, 5, out, 4, WRP_TRANS_SHARED), 0);
    EXPECT_EQ(Bytes(out, out + 4), (Bytes{1, 2, 3, 4}));

    auto reqs = srv.requests();
    ASSERT_EQ(reqs.size(), 3u);
    // Begin: module 0, 24 bytes of data: type 0x101, data length 4, shared.
    const Bytes& begin = reqs[0];
    // Begin is 56 bytes: a 32-byte header plus the 24-byte transaction message. The length at
    // offset 30 is the total less 24 (56 - 24 = 32). The message fields sit at 32 (type), 40
    // (length 4) and 48 (1 for shared).
    ASSERT_EQ(begin.size(), 56u);
    EXPECT_EQ(begin[0], 1);
    EXPECT_EQ(begin[1], 1);
    EXPECT_EQ(fake::get<uint32_t>(begin, 4), 56u);
    EXPECT_EQ(fake::get<uint32_t>(begin, 8), 0u);
    // Begin goes to module 0 with transaction ID 0, because none has been assigned yet.
    EXPECT_EQ(fake::get<int32_t>(begin, 24), 0);
    EXPECT_EQ(fake::get<uint16_t>(begin, 30), 32);
    EXPECT_EQ(fake::get<uint32_t>(begin, 32), 0x101u);
    EXPECT_EQ(fake::get<int32_t>(begin, 36), 0);
    EXPECT_EQ(fake::get<uint32_t>(begin, 40), 4u);
    EXPECT_EQ(fake::get<uint32_t>(begin, 48), 1u);
    // The op: module 88 under the new transaction, op ID then input.
    const Bytes& op = reqs[1];
    // The op request is 41 bytes: a 32-byte header, a 4-byte op ID and 5 bytes of input. Its
    // length at offset 30 is 41 - 24 = 17, written here as 8 + 9.
    ASSERT_EQ(op.size(), 32u + 4 + 5);
    EXPECT_EQ(fake::get<uint32_t>(op, 4), 41u);
    // Carries the ID that the begin reply assigned.
    EXPECT_EQ(fake::get<uint32_t>(op, 8), 0x1234u);
    EXPECT_EQ(fake::get<int32_t>(op, 24), 88);
    EXPECT_EQ(fake::get<uint16_t>(op, 28), 0);
    EXPECT_EQ(fake::get<uint16_t>(op, 30), 8 + 9);
    EXPECT_EQ(fake::get<uint32_t>(op, 32), 0x00010001u);
    EXPECT_EQ(Bytes(op.begin() + 36, op.end()), Bytes(input, input + 5));
    // Commit of that transaction.
    const Bytes& commit = reqs[2];
    ASSERT_EQ(commit.size(), 56u);
    // Commit uses the same 56-byte layout as begin. The ID to commit sits at offset 52, which is
    // offset 20 of the message.
    EXPECT_EQ(fake::get<uint32_t>(commit, 32), 0x102u);
    EXPECT_EQ(fake::get<uint32_t>(commit, 52), 0x1234u);
}

// Collects the word at offset 32 of each request, so a whole sequence such as 0x101, op IDs, 0x102
// can be compared in one expectation.
std::vector<uint32_t> kinds(const std::vector<Bytes>& reqs) {
    std::vector<uint32_t> k;
    for (const auto& r : reqs) k.push_back(fake::opIdOf(r));  // first data word: message type or op ID
    return k;
}

TEST_F(Wire, GroupStopsAtTheFirstFailureAndWithdraws) {
    fake::Server srv(wellBehaved);
    use(srv);
    WRP_OP_ITEM items[3] = {{0x00010003, nullptr, 0, nullptr, 0},
                            {0x00010002, nullptr, 0, nullptr, 0},
                            {0x00010004, nullptr, 0, nullptr, 0}};
    // The size is passed in bytes (sizeof items), not as an item count. The second item fails, so
    // the call returns -1. The third op is never sent, and the transaction is withdrawn with 0x103
    // instead of being committed.
    EXPECT_EQ(wrpOpGrpDo(items, sizeof items, WRP_TRANS_EXCLUSIVE), -1);
    EXPECT_EQ(kinds(srv.requests()), (std::vector<uint32_t>{0x101, 0x00010003, 0x00010002, 0x103}));
    // An exclusive begin carries 0 in the transaction-type field, where a shared begin carries 1.
    EXPECT_EQ(fake::transType(srv.requests()[0]), 0u);
    EXPECT_EQ(fake::get<uint32_t>(srv.requests()[3], 52), 0x1234u);
}

TEST_F(Wire, FailedCommitIsWithdrawn) {
    fake::Server srv([](const Bytes& req) -> Answer {
        // Only the commit reply carries result -1. Every other request is answered as wellBehaved
        // would answer it.
        if (fake::isTrans(req) && fake::opIdOf(req) == 0x102) return {{fake::transReply(req, 0x1234, -1)}};
        return wellBehaved(req);
    });
    use(srv);
    EXPECT_NE(wrpOpDo(0x00010003, nullptr, 0, nullptr, 0, WRP_TRANS_EXCLUSIVE), 0);
    // After the failed commit, the library still sends a withdraw for the same transaction.
    EXPECT_EQ(kinds(srv.requests()), (std::vector<uint32_t>{0x101, 0x00010003, 0x102, 0x103}));
}

TEST_F(Wire, ReplyCodesMapToExchangeResults) {
    const struct {
        int32_t code;
        int result;
    } cases[] = {{0, 0}, {-1, WRP_RES_OP_FAILED}, {-2, 10}, {-3, 11}, {-4, 12}, {-5, 13}, {-6, 14},
                 // Codes the service never sends are failures too.
                 {-7, WRP_RES_OP_FAILED}, {3, WRP_RES_OP_FAILED}};
    // Each case starts a fresh server that answers only a result word. Codes -2 to -6 give 10 to
    // 14, while -1 and codes outside 0 to -6 give WRP_RES_OP_FAILED. The reply has no data, so
    // reply stays null and len is set to 0.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        fake::Server srv([&](const Bytes&) -> Answer { return {{fake::resultReply(c.code)}}; });
        use(srv);
        WRP_COMMDATA ctx;
        wrpCommdataInit(&ctx);
        // 88 matches the module that op requests are sent to at offset 24.
        wrpSetCommdataOwner(&ctx, 88);
        const uint32_t body = 0x00010001;
        void* reply = nullptr;
        int len = -1;
        EXPECT_EQ(wrpDoSockCmdNew(&body, 4, &ctx, &reply, &len), c.result);
        EXPECT_EQ(reply, nullptr);
        EXPECT_EQ(len, 0);
    }
}

TEST_F(Wire, FailedOpIsNotMistakenForSuccess) {
    fake::Server srv(wellBehaved);
    use(srv);
    // An op without output that fails: the caller must hear of it.
    EXPECT_EQ(wrpOpDo(0x00010002, nullptr, 0, nullptr, 0, WRP_TRANS_EXCLUSIVE), -1);
    // A sentinel that is never dereferenced. On failure, wrpOpDoVar must leave the caller's
    // pointer as it was.
    void* out = reinterpret_cast<void*>(0x1);
    int size = -1;
    EXPECT_EQ(wrpOpDoVar(0x00010002, nullptr, 0, &out, &size, WRP_TRANS_SHARED), -1);
    EXPECT_EQ(out, reinterpret_cast<void*>(0x1));
}

TEST_F(Wire, MalformedRepliesFail) {
    // Builds a result reply with byte 1 set to 1 and the total length at offset 4 overwritten, so
    // the header can announce any size.
    auto header = [](uint32_t total) {
        Bytes r = fake::resultReply(0);
        r[1] = 1;
        fake::put<uint32_t>(r, 4, total);
        return r;
    };
    // Announces 132 bytes (32 + 100), but only 82 arrive before the server closes.
    Bytes cutData = header(32 + 100);
    cutData.resize(32 + 50, 0xEE);
    const struct {
        const char* what;
        Answer answer;
    } cases[] = {
        {"nothing, then close", {{}}},
        {"ten header bytes, then close", {{Bytes(10, 1)}}},
        {"total length 28", {{header(28), Bytes(4, 0)}}},
        {"total length below 24", {{header(12)}}},
        {"data reply cut short", {{cutData}}},
        {"total length beyond any buffer", {{header(0xFFFFFFF0u), Bytes(8, 0)}}},
    };
    // Each case gets its own server. Whether the server closes early, sends a short header or
    // announces a length no buffer can hold, the exchange must return -1 and report len 0.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fake::Server srv([&](const Bytes&) { return c.answer; });
        use(srv);
        WRP_COMMDATA ctx;
        wrpCommdataInit(&ctx);
        const uint32_t body = 0x00010001;
        void* reply = nullptr;
        int len = -1;
        EXPECT_EQ(wrpDoSockCmdNew(&body, 4, &ctx, &reply, &len), -1);
        EXPECT_EQ(len, 0);
        ucl_memFree(reply);
    }
}

TEST_F(Wire, SplitRepliesAreReassembled) {
    fake::Server srv([](const Bytes& req) -> Answer {
        // A 300-byte data reply is sent in four pieces cut at 7, 29 and 100, so both the header
        // and the data straddle separate reads.
        Bytes full = fake::dataReply(req, Bytes(300, 0x42));
        return {{Bytes(full.begin(), full.begin() + 7), Bytes(full.begin() + 7, full.begin() + 29),
                 Bytes(full.begin() + 29, full.begin() + 100), Bytes(full.begin() + 100, full.end())},
                20};
    });
    use(srv);
    WRP_COMMDATA ctx;
    wrpCommdataInit(&ctx);
    const uint32_t body = 0x00010001;
    void* reply = nullptr;
    int len = 0;
    // The pieces must be joined into one 300-byte result.
    ASSERT_EQ(wrpDoSockCmdNew(&body, 4, &ctx, &reply, &len), 0);
    ASSERT_EQ(len, 300);
    EXPECT_EQ(Bytes(static_cast<uint8_t*>(reply), static_cast<uint8_t*>(reply) + 300), Bytes(300, 0x42));
    EXPECT_EQ(static_cast<uint8_t*>(reply)[300], 0);  // NUL behind the data
    ucl_memFree(reply);
}

TEST_F(Wire, SilentServerTimesOut) {
    // The server sends nothing. The 300 ms call time-out must end wrpOpDo between 290 and 1500 ms,
    // with the timeout and the failed transaction logged on stdout.
    fake::Server srv([](const Bytes&) -> Answer { return {{}, 0, 2000}; });
    use(srv);
    wrpSetCallTimeoutMsec(300);
    testing::internal::CaptureStdout();
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(wrpOpDo(0x00010001, nullptr, 0, nullptr, 0, WRP_TRANS_SHARED), -1);
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_GE(ms, 290);
    EXPECT_LT(ms, 1500);
    EXPECT_NE(out.find("ERROR_GENERAL_TIMEOUT"), std::string::npos) << out;
    EXPECT_NE(out.find("Failed trans!"), std::string::npos) << out;
}

// Milliseconds elapsed since t0, measured on the monotonic clock.
long msSince(std::chrono::steady_clock::time_point t0) {
    return static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count());
}

TEST_F(Wire, TimeOutBoundsTheConnectToAServerThatStoppedAccepting) {
    // Its port accepts no more connections, so a connect hangs instead of being refused.
    wire::FullBacklog stalled;
    ASSERT_TRUE(stalled.full());
    wrpSetServerPort(stalled.port());
    wrpSetCallTimeoutMsec(500);
    testing::internal::CaptureStdout();
    auto t0 = std::chrono::steady_clock::now();
    // The full call, and below it a lone exchange, must each stop after about the 500 ms set. The
    // connect failure and the timeout must both be logged.
    EXPECT_EQ(wrpOpDo(0x00010001, nullptr, 0, nullptr, 0, WRP_TRANS_SHARED), -1);
    const long callMs = msSince(t0);
    // One exchange on its own alike.
    WRP_COMMDATA ctx;
    wrpCommdataInit(&ctx);
    const uint32_t body = 0x00010001;
    void* reply = nullptr;
    int len = 0;
    t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(wrpDoSockCmdNew(&body, 4, &ctx, &reply, &len), -1);
    const long exchangeMs = msSince(t0);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_GE(callMs, 490);
    EXPECT_LT(callMs, 1500);
    EXPECT_GE(exchangeMs, 490);
    EXPECT_LT(exchangeMs, 1500);
    EXPECT_EQ(reply, nullptr);
    EXPECT_NE(out.find("ERROR_GENERAL_TIMEOUT"), std::string::npos) << out;
    EXPECT_NE(out.find("connect failed"), std::string::npos) << out;
    EXPECT_NE(out.find("Failed trans!"), std::string::npos) << out;
}

TEST_F(Wire, TimeOutBoundsTheWholeCallNotEachExchange) {
    // Every exchange is answered after 400 ms: two of them fit in 1000 ms,
    // the begin, the operation and the commit together do not.
    fake::Server srv([](const Bytes& req) {
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
        return wellBehaved(req);
    });
    use(srv);
    uint32_t v = 0;
    wrpSetCallTimeoutMsec(1000);
    testing::internal::CaptureStdout();
    auto t0 = std::chrono::steady_clock::now();
    // Begin answers at 400 ms and the op at 800 ms. The commit would end at 1200 ms, past the 1000
    // ms limit, so the call fails after about 1000 ms.
    const int callRc = wrpOpDo(0x00010001, nullptr, 0, &v, 4, WRP_TRANS_SHARED);
    const long callMs = msSince(t0);
    // Cleared here so the limit does not carry over into the rest of the test.
    wrpSetCallTimeoutMsec(0);
    // Let the server finish with the exchanges given up.
    std::this_thread::sleep_for(std::chrono::milliseconds(900));

    // The thread's deadline spans separate calls the same way.
    wrpSetThreadDeadlineMsec(1000);
    // Under the thread deadline, begin and op succeed within 800 ms. Only the commit, due at 1200
    // ms, is cut off, although each is a separate call.
    t0 = std::chrono::steady_clock::now();
    WRP_COMMDATA ctx;
    wrpCommdataInit(&ctx);
    wrpSetCommdataOwner(&ctx, WRP_OP_OWNER);
    const int beginRc = WRP_TRANS_START(&ctx, WRP_TRANS_SHARED);
    const int opRc = wrpOpDoSock(ctx, 0x00010001, nullptr, 0, &v, 4);
    const int commitRc = WRP_TRANS_COMMIT(&ctx);
    const long spanMs = msSince(t0);
    wrpSetThreadDeadlineMsec(0);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(callRc, -1);
    EXPECT_GE(callMs, 990);
    EXPECT_LT(callMs, 1900);
    EXPECT_EQ(beginRc, 0);
    EXPECT_EQ(opRc, 0);
    EXPECT_EQ(commitRc, -1);
    EXPECT_GE(spanMs, 990);
    EXPECT_LT(spanMs, 1900);
    EXPECT_NE(out.find("ERROR_GENERAL_TIMEOUT"), std::string::npos) << out;

    // Without a time-out the same call goes through.
    std::this_thread::sleep_for(std::chrono::milliseconds(900));
    v = 0;
    testing::internal::CaptureStdout();
    // With no limit the call takes about 1200 ms and succeeds. The bytes {1, 2, 3, 4} read into a
    // uint32_t give 0x04030201 on a little-endian host.
    EXPECT_EQ(wrpOpDo(0x00010001, nullptr, 0, &v, 4, WRP_TRANS_SHARED), 0);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(v, 0x04030201u);
}

TEST_F(Wire, BadTransactionRepliesFailTheBegin) {
    const struct {
        const char* what;
        std::function<Answer(const Bytes&)> script;
    } cases[] = {
        {"non-zero result word", [](const Bytes& r) -> Answer { return {{fake::transReply(r, 5, 2)}}; }},
        {"data shorter than its header", [](const Bytes& r) -> Answer { return {{fake::dataReply(r, Bytes(12, 0))}}; }},
        {"data length beyond the data",
         [](const Bytes& r) -> Answer {
             Bytes rep = fake::transReply(r, 5);
             fake::put<uint32_t>(rep, 32 + 8, 100);
             return {{rep}};
         }},
        {"reply without data", [](const Bytes&) -> Answer { return {{fake::resultReply(0)}}; }},
    };
    // Each bad begin reply must fail the begin and leave ctx.transId at 0. The cases are a result
    // word of 2, data shorter than its header, a data length of 100 at offset 40 that runs past
    // the data, and no data at all.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fake::Server srv(c.script);
        use(srv);
        WRP_COMMDATA ctx;
        wrpCommdataInit(&ctx);
        EXPECT_EQ(WRP_TRANS_START(&ctx, WRP_TRANS_SHARED), -1);
        EXPECT_EQ(ctx.transId, 0u);
    }
}

TEST_F(Wire, DaemonAbsentFailsAtOnce) {
    // The dead port refuses at once, so the call must fail in under 500 ms with the connect
    // failure logged.
    wrpSetServerPort(deadPort());
    testing::internal::CaptureStdout();
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(wrpOpDo(0x00010001, nullptr, 0, nullptr, 0, WRP_TRANS_SHARED), -1);
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_LT(ms, 500);
    EXPECT_NE(out.find("connect failed"), std::string::npos) << out;
    EXPECT_NE(out.find("Failed trans!"), std::string::npos) << out;
}

TEST_F(Wire, ArgumentsAreChecked) {
    WRP_COMMDATA ctx;
    ASSERT_EQ(wrpCommdataInit(&ctx), 0);
    // A fresh context has flags 1. Flags 4 fails the check, and so does every null argument.
    EXPECT_EQ(ctx.flags, 1u);
    EXPECT_EQ(wrpCommdataCheck(&ctx), 0);
    ctx.flags = 4;
    EXPECT_EQ(wrpCommdataCheck(&ctx), -1);
    EXPECT_EQ(wrpCommdataCheck(nullptr), -1);
    EXPECT_EQ(wrpCommdataInit(nullptr), -1);
    EXPECT_EQ(wrpSetCommdataOwner(nullptr, 88), -1);

    void* reply = nullptr;
    int len = 0;
    const uint32_t body = 1;
    EXPECT_EQ(wrpDoSockCmdNew(nullptr, 4, &ctx, &reply, &len), -1);
    EXPECT_EQ(wrpDoSockCmdNew(&body, 4, nullptr, &reply, &len), -1);
    // ctx still has flags 4 from above, which is why the context is set up again before the length
    // checks.
    EXPECT_EQ(wrpDoSockCmdNew(&body, 4, &ctx, &reply, &len), -1);  // flags 4
    wrpCommdataInit(&ctx);
    // A negative body length is refused.
    EXPECT_EQ(wrpDoSockCmdNew(&body, -1, &ctx, &reply, &len), -1);
    EXPECT_EQ(wrpDoSockCmdNew(&body, 70000, &ctx, &reply, &len), -1);  // sub-message length overflows 16 bits

    // A null item array or a zero byte size is refused before anything is sent.
    EXPECT_EQ(wrpOpGrpDo(nullptr, 40, 0), -1);
    WRP_OP_ITEM item{};
    EXPECT_EQ(wrpOpGrpDo(&item, 0, 0), -1);
}

TEST_F(Wire, TransactionMessageHelpers) {
    // The 24-byte message is the part found at offset 32 of a 56-byte begin or commit request.
    EXPECT_EQ(ucm_ui_req_msg_size(), 24);
    uint8_t buf[24];
    // Filling with 0xFF shows which fields the helpers actually write.
    memset(buf, 0xFF, sizeof buf);
    ASSERT_EQ(ucm_ui_req_trans_begin(buf, 1), 0);
    Bytes b(buf, buf + 24);
    EXPECT_EQ(fake::get<uint32_t>(b, 0), 0x101u);
    EXPECT_EQ(fake::get<int32_t>(b, 4), 0);
    EXPECT_EQ(fake::get<uint32_t>(b, 8), 4u);
    // Offset 16 holds the type 1 passed in, the same value seen at request offset 48 for a shared
    // begin.
    EXPECT_EQ(fake::get<uint32_t>(b, 16), 1u);
    ASSERT_EQ(ucm_ui_req_trans_withdraw(buf, 77), 0);
    b.assign(buf, buf + 24);
    EXPECT_EQ(fake::get<uint32_t>(b, 0), 0x103u);
    // The withdraw message holds the transaction ID at offset 20.
    EXPECT_EQ(fake::get<uint32_t>(b, 20), 77u);

    Bytes reply(52, 0);
    fake::put<uint32_t>(reply, 8, 4);
    fake::put<uint32_t>(reply, 20, 99);
    // At least 24 bytes are needed, so 23 and 10 fail, and so does a null buffer.
    EXPECT_EQ(ucm_ui_resp_check_result(reply.data(), 24), 0);
    EXPECT_EQ(ucm_ui_resp_check_result(reply.data(), 23), -1);
    EXPECT_EQ(ucm_ui_resp_check_result(reply.data(), 10), -1);
    EXPECT_EQ(ucm_ui_resp_check_result(nullptr, 52), -1);
    int id = 0;
    // The ID is read from offset 20 of the reply body.
    EXPECT_EQ(ucm_ui_resp_get_transId(reply.data(), &id), 0);
    EXPECT_EQ(id, 99);
    fake::put<int32_t>(reply, 4, -1);
    // A result word of -1 at offset 4 fails the check whatever the length.
    EXPECT_EQ(ucm_ui_resp_check_result(reply.data(), 52), -1);
}

}  // namespace
