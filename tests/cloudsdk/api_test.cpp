// The request API, registration and callbacks of libcloudsdk against the
// bridge stand-in.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <cjson/cJSON.h>

#include "bridge.h"
#include "cloudsdk.h"
#include "hostile_texts.h"
#include "sdk_internal.h"
#include "test_util.h"

namespace {

using Clock = std::chrono::steady_clock;

// Whole milliseconds on the steady clock since t0, truncated by duration_cast, so 1199.9 ms reads
// as 1199; every timing bound in these tests is checked against this value.
long msSince(Clock::time_point t0) {
    return long(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count());
}

// Completions seen by the callback thread.
struct Completions {
    // Guards calls and when, because add runs on the library's callback thread while the test
    // thread reads through size and all.
    std::mutex m;
    // Completions in arrival order as (request id, text); tests check both how many there are and
    // which came last.
    std::vector<std::pair<int, std::string>> calls;
    // Latest completion time per id, used to measure how long after the send a time-out completion
    // arrived.
    std::map<int, Clock::time_point> when;
    // Copies text into a std::string under the lock, so the library's pointer only has to be valid
    // during the call.
    void add(int id, const char* text) {
        std::lock_guard<std::mutex> g(m);
        calls.emplace_back(id, text);
        when[id] = Clock::now();
    }
    size_t size() {
        std::lock_guard<std::mutex> g(m);
        return calls.size();
    }
    std::vector<std::pair<int, std::string>> all() {
        std::lock_guard<std::mutex> g(m);
        // Returns a copy, so callers can iterate it while the callback thread keeps adding.
        return calls;
    }
};
// Shared by every callback test; each one clears calls before sending, so counts start from zero.
Completions g_done;
// Completion function handed to the library; it only records, so the timing checks measure the
// library rather than the callback.
void onDone(int id, const char* text) { g_done.add(id, text); }

// Exact text a completion receives when its request's time-out passes without a response; tests
// compare it byte for byte.
const char* kTimeoutText = "{\"error_code\":-3002,\"msg\":\"Request timeout\"}";

TEST(CloudApi, RequestsReachTheBridgeAndAnswersComeBack) {
    BridgeStandin b;
    // Timeout 2000 and flag 3 with no completion function; the bridge must see a type-64 frame
    // carrying all three, with the request escaped as a JSON string.
    int id = zenc_send_request_async("{\"method\":\"get\"}", 2000, 3, nullptr);
    ASSERT_GT(id, 0);
    EXPECT_TRUE(b.waitFrame(64, R"({"request":"{\"method\":\"get\"}","timeout":2000,"flag":3})", 1000)) << b.log();
    char* resp = nullptr;
    ASSERT_EQ(zenc_get_response(id, &resp), 0);
    EXPECT_STREQ(resp, "{\"method\":\"get\"}");
    free(resp);
    // get_response shows up at the bridge as a type-66 frame carrying only the id.
    EXPECT_TRUE(b.waitFrame(66, "{\"id\":" + std::to_string(id) + "}", 1000)) << b.log();

    // A timeout of -1 goes out as 5000, as the expected frame shows, and ids rise by one per
    // accepted request.
    int id2 = zenc_send_request_async_noaccount("x", -1, 0, nullptr);
    EXPECT_EQ(id2, id + 1);
    EXPECT_TRUE(b.waitFrame(68, R"({"request":"x","timeout":5000,"flag":0})", 1000)) << b.log();

    resp = nullptr;
    EXPECT_EQ(zenc_send_request_sync("sync me", 2000, 1, &resp), 0);
    EXPECT_STREQ(resp, "sync me");
    free(resp);

    EXPECT_EQ(zenc_notify_cloud_brd(7), 0);
    EXPECT_TRUE(b.waitFrame(80, R"({"event":7})", 1000));
    EXPECT_EQ(zenc_get_link_status(), 1);
    EXPECT_EQ(zenc_get_logic_status(), 1);
    EXPECT_TRUE(b.waitFrame(96, "", 1000));
    EXPECT_TRUE(b.waitFrame(98, "", 1000));
    // One main connection served all of them.
    EXPECT_EQ(testutil::countOf(b.log(), "connect fd="), 1) << b.log();
}

// A scripted answer and what the call then returns.
struct AnswerCase {
    // Shown through SCOPED_TRACE, so a failing case can be told apart from the others.
    const char* name;
    const char* rule;
    // Runs one API call and yields its return code, which is compared with want.
    std::function<int()> call;
    int want;
};

// Asks for id 5 and frees whatever came back, so a case can compare only the return code; free of
// nullptr does nothing when no text is returned.
int getResp5() {
    char* r = nullptr;
    int rc = zenc_get_response(5, &r);
    free(r);
    return rc;
}

TEST(CloudApi, AnswersOfTheBridgeTable) {
    // In the table, an errorcode other than 0 is passed back as the result (5, -9, -5), and a
    // missing field, a wrongly typed one or non-JSON gives CLOUD_ERR_PARSE. For get_response, an
    // errorcode of -3001 and a missing errorcode both mean CLOUD_ERR_NOT_YET. An id of 0 in a
    // request reply counts as a parse error, since valid ids are positive. An empty body gives
    // PARSE for a status query but GENERAL for get_response, and changing only the rule's second
    // number from 67 to 68 turns a good answer into CLOUD_ERR_GENERAL.
    const std::vector<AnswerCase> cases = {
        {"link status error code passed on", "reply 96 96 {\"errorcode\":5,\"status\":1}", zenc_get_link_status, 5},
        {"link status without status", "reply 96 96 {\"errorcode\":0}", zenc_get_link_status, CLOUD_ERR_PARSE},
        {"link status without errorcode", "reply 96 96 {\"status\":2}", zenc_get_link_status, CLOUD_ERR_PARSE},
        {"link status not JSON", "reply 96 96 status", zenc_get_link_status, CLOUD_ERR_PARSE},
        {"link status empty body", "reply 96 96 ", zenc_get_link_status, CLOUD_ERR_PARSE},
        {"logic status value", "reply 98 98 {\"errorcode\":0,\"status\":3}", zenc_get_logic_status, 3},
        {"status as text", "reply 98 98 {\"errorcode\":0,\"status\":\"3\"}", zenc_get_logic_status, CLOUD_ERR_PARSE},
        {"notify error code", "reply 80 80 {\"errorcode\":-9}", [] { return zenc_notify_cloud_brd(1); }, -9},
        {"notify without errorcode", "reply 80 80 {}", [] { return zenc_notify_cloud_brd(1); }, CLOUD_ERR_PARSE},
        {"notify answered by an array", "reply 80 80 [0]", [] { return zenc_notify_cloud_brd(1); }, CLOUD_ERR_PARSE},
        {"request refused", "reply 64 64 {\"errorcode\":-5}",
         [] { return zenc_send_request_async("r", 100, 0, nullptr); }, -5},
        {"request without id", "reply 64 64 {\"errorcode\":0}",
         [] { return zenc_send_request_async("r", 100, 0, nullptr); }, CLOUD_ERR_PARSE},
        {"request with id 0", "reply 64 64 {\"errorcode\":0,\"id\":0}",
         [] { return zenc_send_request_async("r", 100, 0, nullptr); }, CLOUD_ERR_PARSE},
        {"response not there yet", "reply 66 67 {\"id\":5,\"errorcode\":-3001}", getResp5, CLOUD_ERR_NOT_YET},
        {"response without errorcode", "reply 66 67 {\"id\":5}", getResp5, CLOUD_ERR_NOT_YET},
        {"response without response", "reply 66 67 {\"id\":5,\"errorcode\":0}", getResp5, CLOUD_ERR_PARSE},
        {"response not a text", "reply 66 67 {\"id\":5,\"errorcode\":0,\"response\":{}}", getResp5, CLOUD_ERR_PARSE},
        {"response without id", "reply 66 67 {\"errorcode\":0,\"response\":\"x\"}", getResp5, CLOUD_ERR_PARSE},
        {"response of the wrong type", "reply 66 68 {\"id\":5,\"errorcode\":0,\"response\":\"x\"}", getResp5,
         CLOUD_ERR_GENERAL},
        {"response without body", "reply 66 67 ", getResp5, CLOUD_ERR_GENERAL},
        {"response not JSON", "reply 66 67 {\"id\":5,", getResp5, CLOUD_ERR_PARSE},
        {"response with bad magic", "raw 66 b2a1004300000002 7b7d", getResp5, CLOUD_ERR_GENERAL},
    };
    BridgeStandin b;
    ASSERT_EQ(zenc_get_link_status(), 1);  // the handle exists for get_response
    for (const AnswerCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Scripts the answer before the call, so each case affects only its own exchange.
        b.command(c.rule);
        EXPECT_EQ(c.call(), c.want);
        // The connection still serves the next exchange.
        EXPECT_EQ(zenc_get_link_status(), 1);
    }
}

TEST(CloudApi, AcceptMessagesThatRefuse) {
    struct Case {
        const char* accept;
        const char* message;
    };
    const Case cases[] = {
        {"{\"errorcode\":0,\"result\":1}", "daemon accept full"},
        {"{\"errorcode\":3,\"result\":0}", "daemon accept not success, errocode:3"},
        {"{\"errorcode\":0}", "json get object error"},
        {"accepted", "json parse error"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.accept);
        BridgeStandin b({std::string("accept ") + c.accept});
        b.logMarker("log.1");
        int rc = 0;
        // captured runs the lambda and returns what the library printed meanwhile, so the log
        // messages can be searched.
        std::string out = testutil::captured([&] { rc = zenc_get_link_status(); });
        EXPECT_EQ(rc, CLOUD_ERR_SEND);
        EXPECT_TRUE(testutil::contains(out, c.message)) << out;
        EXPECT_TRUE(testutil::contains(out, "cloud api init error")) << out;
        EXPECT_EQ(sdkCore, nullptr);
    }
    // Nobody listening at all.
    BridgeStandin b;
    cloudsdk::setSocketPath((b.dir() + "/nobody").c_str());
    EXPECT_EQ(zenc_notify_cloud_brd(1), CLOUD_ERR_SEND);
}

TEST(CloudApi, GetResponseChecksItsArguments) {
    BridgeStandin b;
    char* r = nullptr;
    EXPECT_EQ(zenc_get_response(3, &r), CLOUD_ERR_PARAM);  // no handle: none is made
    EXPECT_EQ(sdkCore, nullptr);
    // Creates the handle now, so the checks below reach argument validation rather than the
    // missing-handle case.
    ASSERT_EQ(zenc_get_link_status(), 1);
    // Ids of zero or below and a null out pointer are refused with CLOUD_ERR_PARAM.
    EXPECT_EQ(zenc_get_response(0, &r), CLOUD_ERR_PARAM);
    EXPECT_EQ(zenc_get_response(-4, &r), CLOUD_ERR_PARAM);
    EXPECT_EQ(zenc_get_response(3, nullptr), CLOUD_ERR_PARAM);
    // No type-66 frame was sent at all, which shows every argument check happens before any
    // traffic.
    EXPECT_TRUE(b.bodies(66).empty()) << b.log();
}

TEST(CloudApi, SilentOrVanishingBridgeDoesNotHoldTheCaller) {
    BridgeStandin b({"silent 96", "close 98", "close 64"});
    auto t0 = Clock::now();
    EXPECT_EQ(zenc_get_link_status(), CLOUD_ERR_RECV);
    // The unanswered query waits kReadWaitMs and then returns CLOUD_ERR_RECV; the bounds allow 50
    // ms early and up to 1 s late.
    EXPECT_GE(msSince(t0), cloudsdk::kReadWaitMs - 50);
    EXPECT_LT(msSince(t0), cloudsdk::kReadWaitMs + 1000);
    // A late answer would be read by the next exchange: the connection is
    // opened again instead.
    EXPECT_EQ(zenc_get_link_status(), 1);
    EXPECT_EQ(zenc_get_logic_status(), CLOUD_ERR_RECV);  // closed mid-request
    EXPECT_EQ(zenc_get_logic_status(), 1);
    EXPECT_EQ(zenc_send_request_async("x", 100, 0, nullptr), CLOUD_ERR_RECV);
    EXPECT_GT(zenc_send_request_async("x", 100, 0, nullptr), 0);
    // Four connections: the first, plus one reopened after each of the three failed exchanges.
    EXPECT_EQ(testutil::countOf(b.log(), "connect fd="), 4) << b.log();
    // The bridge is gone altogether.
    b.command("drop");
    // With the bridge dropped, only a negative result is required here.
    EXPECT_LT(zenc_get_link_status(), 0);
    EXPECT_EQ(zenc_get_link_status(), 1);  // back once it takes connections
}

TEST(CloudApi, SyncRequestTimesOut) {
    BridgeStandin b({"delay 60000"});
    auto t0 = Clock::now();
    char* r = nullptr;
    EXPECT_EQ(zenc_send_request_sync("slow", 1200, 0, &r), CLOUD_ERR_TIMEOUT);
    EXPECT_GE(msSince(t0), 1190);
    EXPECT_LT(msSince(t0), 1800);
    // Polled about every 500 ms meanwhile.
    int asks = int(b.bodies(66).size());
    EXPECT_GE(asks, 3);
    EXPECT_LE(asks, 4);
    t0 = Clock::now();
    // -1 means the 5000 ms default, as the bounds show, and r stays null when the call times out.
    EXPECT_EQ(zenc_send_request_sync("slow", -1, 0, &r), CLOUD_ERR_TIMEOUT);
    EXPECT_GE(msSince(t0), 4990);
    EXPECT_LT(msSince(t0), 5800);
    EXPECT_EQ(r, nullptr);
    // A response that comes within the time-out is returned.
    b.command("delay 700");
    t0 = Clock::now();
    EXPECT_EQ(zenc_send_request_sync("late", 3000, 0, &r), 0);
    EXPECT_GE(msSince(t0), 700);
    EXPECT_STREQ(r, "late");
    free(r);
}

TEST(CloudCallbacks, CompletionGetsTheResponseOnce) {
    // Responses come after 600 ms, well before the 3000 ms time-out.
    BridgeStandin b({"delay 600"});
    g_done.calls.clear();
    int id = zenc_send_request_async("{\"n\":1}", 3000, 0, onDone);
    ASSERT_GT(id, 0);
    ASSERT_TRUE(testutil::waitFor([] { return g_done.size() == 1; }, 2500));
    // Waits 700 ms more, so a second completion for the same id, if one came, would show up in the
    // count.
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    auto calls = g_done.all();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].first, id);
    EXPECT_EQ(calls[0].second, "{\"n\":1}");
    // The callback thread asked on its own connection.
    EXPECT_EQ(testutil::countOf(b.log(), "connect fd="), 2);
}

// With a 1000 ms time-out and no response, exactly one completion with the time-out text is
// expected.
TEST(CloudCallbacks, TimeOutCompletesOnceAndFreesTheSlot) {
    BridgeStandin b({"delay 60000"});
    g_done.calls.clear();
    auto t0 = Clock::now();
    int id = zenc_send_request_async("never", 1000, 0, onDone);
    ASSERT_GT(id, 0);
    ASSERT_TRUE(testutil::waitFor([] { return g_done.size() == 1; }, 2000));
    // Uses the time recorded inside the callback, not the moment waitFor returned, so the
    // 1000–1500 ms window measures the library.
    long after = long(std::chrono::duration_cast<std::chrono::milliseconds>(g_done.when[id] - t0).count());
    EXPECT_GE(after, 1000);
    EXPECT_LT(after, 1500);  // one cycle of the callback thread, with room for a loaded machine
    // A slot that was not freed would complete again within this wait.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    auto calls = g_done.all();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0], std::make_pair(id, std::string(kTimeoutText)));
    b.logMarker("log.4");
    // callback_dump prints the pool table; all 20 rows showing zeros means the timed-out entry's
    // slot was emptied.
    std::string dump = testutil::captured([] { callback_dump(sdkCore); });
    EXPECT_TRUE(testutil::contains(dump, "    id      timeout      reqTime     lastGetResTime    callback    \n"));
    EXPECT_EQ(testutil::countOf(dump, "\n     0                 0              0              0"), 20) << dump;
}

// Twenty pending requests with completion functions fill the pool, since the 2000 ms time-outs
// have not passed yet.
TEST(CloudCallbacks, PoolOfTwentyAndTeardownWaitsForThem) {
    BridgeStandin b({"delay 60000"});
    g_done.calls.clear();
    std::vector<int> ids;
    for (int i = 0; i < 20; i++) {
        int id = zenc_send_request_async("wait", 2000, 0, onDone);
        ASSERT_GT(id, 0);
        ids.push_back(id);
    }
    b.logMarker("log.1");
    int rc = 0;
    std::string out = testutil::captured([&] { rc = zenc_send_request_async("one too many", 2000, 0, onDone); });
    // The 21st request with a completion function is refused with CLOUD_ERR_GENERAL, and the log
    // names the slot count of 20.
    EXPECT_EQ(rc, CLOUD_ERR_GENERAL);
    EXPECT_TRUE(testutil::contains(out, "callback pool full, pool slot:20")) << out;
    EXPECT_TRUE(testutil::contains(out, "callback thread insert error")) << out;
    // Without a completion function the pool is not involved.
    EXPECT_GT(zenc_send_request_async("no callback", 2000, 0, nullptr), 0);
    // Teardown ends the callback thread only once every request has ended.
    sdkcore_destroy();
    auto calls = g_done.all();
    // Destroy returned only after all 20 requests completed with the time-out text, roughly 2000
    // ms after they were sent.
    ASSERT_EQ(calls.size(), 20u);
    for (const auto& [id, text] : calls) EXPECT_EQ(text, kTimeoutText) << id;
    // A second destroy only logs that the handle is already gone.
    std::string again = testutil::captured(sdkcore_destroy);
    EXPECT_TRUE(testutil::contains(again, "cloud api already destroyed")) << again;
}

TEST(CloudCallbacks, ExpiredSlotIsTakenOverByANewRequest) {
    BridgeStandin b({"delay 60000"});
    // Builds the handle directly, without a callback thread, so the test controls when the pool is
    // scanned.
    sdk_core* api = sdkcore_init();
    ASSERT_NE(api, nullptr);
    g_done.calls.clear();
    // Twenty requests with a time-out of 1 ms; no callback thread looks at them.
    for (int i = 1; i <= 20; i++) ASSERT_EQ(callback_insert(api, i, 1, onDone), 0);
    // 20 ms is well past the 1 ms time-outs, so all twenty entries have expired.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // The pool is full, yet id 21 is accepted because it takes over an expired entry.
    EXPECT_EQ(callback_insert(api, 21, 5000, onDone), 0);
    // Id 0, a null completion function and a null handle are each refused with CLOUD_ERR_PARAM.
    EXPECT_EQ(callback_insert(api, 0, 5000, onDone), CLOUD_ERR_PARAM);
    EXPECT_EQ(callback_insert(api, 22, 5000, nullptr), CLOUD_ERR_PARAM);
    EXPECT_EQ(callback_insert(nullptr, 22, 5000, onDone), CLOUD_ERR_PARAM);
    // The callback thread reports the 19 left to time out, not the one taken over.
    ASSERT_EQ(callback_thread_create(api), 0);
    ASSERT_TRUE(testutil::waitFor([] { return g_done.size() == 19; }, 2000));
    // The entry taken over is the one for id 1, the first inserted, so id 1 is never reported.
    for (const auto& [id, text] : g_done.all()) EXPECT_NE(id, 1);
    b.command("respond 21 done");
    ASSERT_TRUE(testutil::waitFor([] { return g_done.size() == 20; }, 2000));
    EXPECT_EQ(g_done.all().back(), std::make_pair(21, std::string("done")));
}

TEST(CloudCallbacks, ResponsesForUnknownOrBadIdsAreDropped) {
    BridgeStandin b({"delay 60000"});
    g_done.calls.clear();
    int id = zenc_send_request_async("x", 1500, 0, onDone);
    ASSERT_GT(id, 0);
    // The bridge answers the callback thread's questions with junk first.
    for (const char* rule : {"reply 66 67 {\"id\":999,\"errorcode\":0,\"response\":\"other\"}", "reply 66 67 []",
                             "reply 66 66 {\"id\":1}", "reply 66 67 {\"id\":0,\"errorcode\":0,\"response\":\"z\"}",
                             "reply 66 67 {\"id\":1,\"errorcode\":0}"})
        b.command(rule);
    ASSERT_TRUE(testutil::waitFor([] { return g_done.size() == 1; }, 3000));
    EXPECT_EQ(g_done.all()[0], std::make_pair(id, std::string(kTimeoutText)));
}

TEST(CloudCallbacks, BridgeClosingTheCallbackConnection) {
    BridgeStandin b({"delay 60000", "close 66"});
    g_done.calls.clear();
    auto t0 = Clock::now();
    int id = zenc_send_request_async("x", 1500, 0, onDone);
    ASSERT_GT(id, 0);
    ASSERT_TRUE(testutil::waitFor([] { return g_done.size() == 1; }, 3000));
    // Even without its connection, the callback thread still completes the request with the
    // time-out text, no earlier than 1500 ms.
    EXPECT_EQ(g_done.all()[0], std::make_pair(id, std::string(kTimeoutText)));
    EXPECT_GE(msSince(t0), 1490);
    // No further traffic from the callback thread after the close.
    EXPECT_EQ(b.bodies(66).size(), 1u) << b.log();
}

TEST(CloudCallbacks, SeveralProgramThreadsAtOnce) {
    // Each response is delayed 200 ms, so requests from the four threads overlap in the pool.
    BridgeStandin b({"delay 200"});
    g_done.calls.clear();
    std::atomic<int> failures{0};
    std::mutex m;
    std::map<int, std::string> sent;
    std::vector<std::thread> threads;
    // Four threads send four requests each, 16 in all, and each also runs a status query on the
    // main connection between sends.
    for (int t = 0; t < 4; t++) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 4; i++) {
                std::string text = "t" + std::to_string(t) + "i" + std::to_string(i);
                int id = zenc_send_request_async(text.c_str(), 3000, 0, onDone);
                if (id <= 0) {
                    failures++;
                    continue;
                }
                std::lock_guard<std::mutex> g(m);
                // Records each id with its own text under m, since the four threads write the map
                // concurrently.
                sent[id] = text;
                if (zenc_get_link_status() != 1) failures++;
            }
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(failures, 0);
    ASSERT_TRUE(testutil::waitFor([] { return g_done.size() == 16; }, 4000));
    // Every completion must carry the text sent under its own id, so no response is delivered to
    // another request.
    for (const auto& [id, text] : g_done.all()) EXPECT_EQ(text, sent[id]) << id;
}

TEST(CloudApi, HostileRequestTextsRoundTrip) {
    BridgeStandin b;
    for (const hostile::Text& t : hostile::texts()) {
        SCOPED_TRACE(t.name);
        // Each text passes through hostile::cPart before sending, and the response must equal
        // exactly that byte string.
        std::string text = hostile::cPart(t.value);
        char* r = nullptr;
        ASSERT_EQ(zenc_send_request_sync(text.c_str(), 2000, 0, &r), 0);
        // cJSON passes bytes that are not UTF-8 through unchanged.
        EXPECT_EQ(std::string(r), text);
        free(r);
    }
    // The canary path must still not exist after every text has been sent and returned.
    EXPECT_NE(access(hostile::kCanary, F_OK), 0);
}

// ---- registration --------------------------------------------------------------

struct Registered {
    // Guards every field, because the handlers run on the library's register thread while tests
    // read and reset the values.
    std::mutex m;
    std::vector<std::string> requests;
    // Copies of each result with both string pointers cleared; the strings themselves are kept in
    // texts.
    std::vector<resStruct> results;
    std::vector<std::string> texts;  // fwDlPage and info of each result
    // What onCloudRequest hands back, copied fresh with cloud_string_dup on each call.
    std::string answer = "{\"error_code\":0}";
    // When set, the handler returns a null response, which the bridge receives as an empty string.
    bool answerNothing = false;
    // When set, provideInfo fails, so no device info is available.
    bool noInfo = false;
} g_reg;

// Records each cloud request and gives a heap copy of the scripted answer, or null; always returns
// 0.
int onCloudRequest(const char* request, char** response) {
    std::lock_guard<std::mutex> g(g_reg.m);
    g_reg.requests.push_back(request);
    *response = g_reg.answerNothing ? nullptr : cloud_string_dup(g_reg.answer.c_str());
    return 0;
}

// calloc zeroes the struct, so the fields left unset stay null, and deviceName comes out as "" in
// the helloCloud text; the alias contains a quote to check escaping.
int provideInfo(hellocloud_info** out) {
    if (g_reg.noInfo) return -1;
    auto* info = static_cast<hellocloud_info*>(calloc(1, sizeof(hellocloud_info)));
    info->deviceId = cloud_string_dup("D-1");
    info->cloudUserName = cloud_string_dup("user@example");
    // deviceName left out
    info->alias = cloud_string_dup("a\"b");
    info->deviceMac = cloud_string_dup("00-11-22-33-44-55");
    info->hwId = cloud_string_dup("HW");
    info->deviceModel = cloud_string_dup("M1");
    info->deviceHwVer = cloud_string_dup("1.0");
    info->fwId = cloud_string_dup("FW");
    info->oemId = cloud_string_dup("OEM");
    info->fwVer = cloud_string_dup("2.0");
    *out = info;
    return 0;
}

// Turns the two strings into "fwDlPage|info", writing "(null)" for a missing one, and clears the
// pointers in the stored copy so it holds only the scalar fields.
void onResult(resStruct* res) {
    std::lock_guard<std::mutex> g(g_reg.m);
    g_reg.results.push_back(*res);
    g_reg.texts.push_back(std::string(res->fwDlPage ? res->fwDlPage : "(null)") + "|" +
                          (res->info ? res->info : "(null)"));
    g_reg.results.back().fwDlPage = g_reg.results.back().info = nullptr;
}

// g_reg is global across tests, so each registration test starts from empty lists and the default
// answer.
void resetRegistered() {
    std::lock_guard<std::mutex> g(g_reg.m);
    g_reg.requests.clear();
    g_reg.results.clear();
    g_reg.texts.clear();
    g_reg.answer = "{\"error_code\":0}";
    g_reg.answerNothing = g_reg.noInfo = false;
}

TEST(CloudRegister, HelloCloudAndCloudRequests) {
    BridgeStandin b;
    resetRegistered();
    hellocloud_callbacks hello = {provideInfo, onResult};
    auto t0 = Clock::now();
    // Registration returns within 1000 ms, and because an info provider was given the hello frame
    // of type 32 says hellocloud 1.
    ASSERT_EQ(zenc_register_callback_v2(onCloudRequest, &hello), 0);
    EXPECT_LT(msSince(t0), 1000);
    EXPECT_TRUE(b.waitFrame(32, R"({"hellocloud":1})", 1000));

    // On a type-128 push the library answers with a type-129 frame: an object whose only member,
    // response, holds the helloCloud JSON, with the provider's fields in a fixed order under
    // miraVer 1.2.
    b.command("push 128 {}");
    ASSERT_TRUE(testutil::waitFor([&] { return b.bodies(129).size() == 1; }, 2000)) << b.log();
    {
        cJSON* outer = cJSON_Parse(b.bodies(129)[0].c_str());
        ASSERT_NE(outer, nullptr);
        EXPECT_EQ(cJSON_GetArraySize(outer), 1);
        const cJSON* inner = cJSON_GetObjectItemCaseSensitive(outer, "response");
        ASSERT_TRUE(cJSON_IsString(inner));
        EXPECT_STREQ(inner->valuestring,
                     R"({"method":"helloCloud","params":{"miraVer":"1.2","deviceId":"D-1","cloudUserName":"user@example",)"
                     R"("deviceName":"","alias":"a\"b","deviceMac":"00-11-22-33-44-55","hwId":"HW","deviceModel":"M1",)"
                     R"("deviceHwVer":"1.0","fwId":"FW","oemId":"OEM","fwVer":"2.0"}})");
        cJSON_Delete(outer);
    }

    // The request inside the push reaches the handler unescaped, and the handler's answer goes
    // back in a type-113 frame with errorcode 0.
    b.command("push 112 {\"request\":\"{\\\"method\\\":\\\"reboot\\\"}\"}");
    EXPECT_TRUE(b.waitFrame(113, R"({"errorcode":0,"response":"{\"error_code\":0}"})", 2000)) << b.log();
    {
        std::lock_guard<std::mutex> g(g_reg.m);
        ASSERT_EQ(g_reg.requests.size(), 1u);
        EXPECT_EQ(g_reg.requests[0], "{\"method\":\"reboot\"}");
        g_reg.answerNothing = true;
    }
    b.command("push 112 {\"request\":\"x\"}");
    EXPECT_TRUE(b.waitFrame(113, R"({"errorcode":0,"response":""})", 2000)) << b.log();

    // Type-34 pushes become resStruct values: miraStatus goes to status, miraInfo to info, and the
    // other fields keep their names. The second push, with error_code -20 and an empty result,
    // yields status 0 and both strings null.
    b.command(
        "push 34 {\"errorcode\":0,\"response\":\"{\\\"error_code\\\":0,\\\"result\\\":{\\\"miraStatus\\\":2,"
        "\\\"fwDlPage\\\":\\\"http://fw\\\",\\\"miraInfo\\\":\\\"hi\\\",\\\"illegalType\\\":1,\\\"stopConnect\\\":4,"
        "\\\"reconnectTime\\\":30}}\"}");
    b.command("push 34 {\"errorcode\":0,\"response\":\"{\\\"error_code\\\":-20,\\\"result\\\":{}}\"}");
    ASSERT_TRUE(testutil::waitFor([] { std::lock_guard<std::mutex> g(g_reg.m); return g_reg.results.size() == 2; }, 2000));
    {
        std::lock_guard<std::mutex> g(g_reg.m);
        const resStruct& r = g_reg.results[0];
        EXPECT_EQ(r.errorCode, 0);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.illegalType, 1);
        EXPECT_EQ(r.stopConnect, 4);
        EXPECT_EQ(r.reconnectTime, 30);
        EXPECT_EQ(g_reg.texts[0], "http://fw|hi");
        const resStruct& e = g_reg.results[1];
        EXPECT_EQ(e.errorCode, -20);
        EXPECT_EQ(e.status, 0);
        EXPECT_EQ(g_reg.texts[1], "(null)|(null)");
    }
}

TEST(CloudRegister, HostileMessagesOnTheRegisterConnection) {
    BridgeStandin b;
    resetRegistered();
    hellocloud_callbacks hello = {provideInfo, onResult};
    ASSERT_EQ(zenc_register_callback_v2(onCloudRequest, &hello), 0);
    b.logMarker("log.1");
    struct Case {
        const char* push;
        const char* message;
    };
    // Each malformed type-34 or type-112 push, or an unknown type such as 200, only logs its
    // message. The valid request sent after it is still handled, so the register connection
    // survives, and no result callback fires.
    const Case cases[] = {
        {"push 34 [1]", "parse inner errorcode error"},
        {"push 34 {\"errorcode\":9}", "inner errorcode:9"},
        {"push 34 {\"errorcode\":0}", "parse response error"},
        {"push 34 {\"errorcode\":0,\"response\":\"not json\"}", "parse errorcode error"},
        {"push 34 {\"errorcode\":0,\"response\":\"{\\\"error_code\\\":0}\"}", "get result error"},
        {"push 34 ", "parse message error"},
        {"push 112 {}", "parse request error"},
        {"push 112 {\"request\":5}", "parse request error"},
        {"push 112 ", "parse request error"},
        {"push 200 {}", "dispatch fail"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.push);
        std::string out = testutil::captured([&] {
            b.command(c.push);
            // A well-formed request after it is still answered.
            b.command("push 112 {\"request\":\"after\"}");
            EXPECT_TRUE(testutil::waitFor(
                [&] {
                    std::lock_guard<std::mutex> g(g_reg.m);
                    return !g_reg.requests.empty() && g_reg.requests.back() == "after";
                },
                2000));
        });
        EXPECT_TRUE(testutil::contains(out, c.message)) << out;
        std::lock_guard<std::mutex> g(g_reg.m);
        g_reg.requests.clear();
        EXPECT_TRUE(g_reg.results.empty());
    }
}

TEST(CloudRegister, WithoutInfoProvider) {
    BridgeStandin b;
    resetRegistered();
    // Without an info provider the hello frame says hellocloud 0. A later type-128 push only logs
    // an error and sends no 129 frame, while requests are still answered.
    hellocloud_callbacks hello = {nullptr, onResult};
    ASSERT_EQ(zenc_register_callback_v2(onCloudRequest, &hello), 0);
    EXPECT_TRUE(b.waitFrame(32, R"({"hellocloud":0})", 1000));
    b.logMarker("log.1");
    std::string out = testutil::captured([&] {
        b.command("push 128 {}");
        b.command("push 112 {\"request\":\"after\"}");
        EXPECT_TRUE(b.waitLog("type=113", 2000));
    });
    EXPECT_TRUE(testutil::contains(out, "fail to get the request string of hellocloud")) << out;
    EXPECT_TRUE(b.bodies(129).empty());
}

TEST(CloudRegister, ArgumentsAndRefusal) {
    // The bridge answers the type-32 hello with errorcode 7, which refuses registration.
    BridgeStandin b({"reply 32 32 {\"errorcode\":7}"});
    resetRegistered();
    hellocloud_callbacks hello = {provideInfo, onResult};
    // A null handler or null hello struct, and a null handle for either thread creator, give
    // CLOUD_ERR_PARAM.
    EXPECT_EQ(zenc_register_callback_v2(nullptr, &hello), CLOUD_ERR_PARAM);
    EXPECT_EQ(zenc_register_callback_v2(onCloudRequest, nullptr), CLOUD_ERR_PARAM);
    EXPECT_EQ(register_thread_create(nullptr), CLOUD_ERR_PARAM);
    EXPECT_EQ(callback_thread_create(nullptr), CLOUD_ERR_PARAM);
    b.logMarker("log.1");
    auto t0 = Clock::now();
    int rc = 0;
    std::string out = testutil::captured([&] { rc = zenc_register_callback_v2(onCloudRequest, &hello); });
    // A refused registration waits about 5000 ms and then returns CLOUD_ERR_TIMEOUT, logging both
    // the bridge's error code and the general failure.
    EXPECT_EQ(rc, CLOUD_ERR_TIMEOUT);
    EXPECT_GE(msSince(t0), 4990);
    EXPECT_LT(msSince(t0), 6000);
    EXPECT_TRUE(testutil::contains(out, "register error, errorcode:7")) << out;
    EXPECT_TRUE(testutil::contains(out, "register callback error")) << out;
    // The next attempt starts a new register thread, which the bridge accepts.
    EXPECT_EQ(zenc_register_callback_v2(onCloudRequest, &hello), 0);
}

TEST(CloudRegister, BridgeClosingTheRegisterConnection) {
    BridgeStandin b;
    resetRegistered();
    hellocloud_callbacks hello = {provideInfo, onResult};
    ASSERT_EQ(zenc_register_callback_v2(onCloudRequest, &hello), 0);
    b.logMarker("log.1");
    std::string out = testutil::captured([&] {
        // Dropping the bridge closes the register connection; the register thread logs the close
        // and clears regRunning, which is read under regMutex.
        b.command("drop");
        EXPECT_TRUE(testutil::waitFor(
            [] {
                pthread_mutex_lock(&sdkCore->regMutex);
                bool running = sdkCore->regRunning;
                pthread_mutex_unlock(&sdkCore->regMutex);
                return !running;
            },
            2000));
    });
    EXPECT_TRUE(testutil::contains(out, "cloud-brd close ipc")) << out;
    // Registering again works.
    EXPECT_EQ(zenc_register_callback_v2(onCloudRequest, &hello), 0);
    // The second registration sent a second hello frame on a new register connection.
    EXPECT_EQ(b.bodies(32).size(), 2u);
}

TEST(CloudCore, DumpAndDestroy) {
    BridgeStandin b;
    b.logMarker("log.4");
    sdk_core* api = nullptr;
    std::string out = testutil::captured([&] {
        // A second init returns the same handle and logs that it exists; the expected version text
        // is empty before the comma.
        api = sdkcore_init();
        EXPECT_EQ(sdkcore_init(), api);
    });
    ASSERT_NE(api, nullptr);
    EXPECT_TRUE(testutil::contains(out, "cloud-sdk version: , build_time:20171122_085208")) << out;
    EXPECT_TRUE(testutil::contains(out, "api already exist")) << out;
    out = testutil::captured([&] { sdkcore_dump(api); });
    // The dump frames its fields with lines of 57 and 56 dashes; threadFd is -1 because no
    // callback thread was started, and all 20 pool slots cb[0] to cb[19] are listed.
    EXPECT_TRUE(testutil::contains(out, "\n" + std::string(57, '-') + "\n    status :    0\n    clientFd:   ")) << out;
    EXPECT_TRUE(testutil::contains(out, "    threadFd:   -1\n    cbMaxNum:   20\n        cb[0]:   0x")) << out;
    EXPECT_TRUE(testutil::contains(out, "        cb[19]:   0x")) << out;
    EXPECT_TRUE(testutil::contains(out, "\n" + std::string(56, '-') + "\n")) << out;
    out = testutil::captured([] {
        // Two destroys in a row: the first tears down, the second logs "already destroyed" exactly
        // once.
        sdkcore_destroy();
        sdkcore_destroy();
    });
    EXPECT_TRUE(testutil::contains(out, "end destroy cloud api")) << out;
    EXPECT_EQ(testutil::countOf(out, "cloud api already destroyed"), 1) << out;
}

TEST(CloudCore, PipeSignalTearsTheHandleDown) {
    BridgeStandin b;
    // SIGPIPE: the handle goes, the program goes on and the next request
    // builds a new one.
    ASSERT_EQ(zenc_get_link_status(), 1);
    sdk_core* before = sdkCore;
    ASSERT_NE(before, nullptr);
    // The handle is torn down after the signal, so the test polls sdkCore under
    // cloudsdk::g_apiLock instead of checking it once.
    raise(SIGPIPE);
    EXPECT_TRUE(testutil::waitFor([] {
        pthread_mutex_lock(&cloudsdk::g_apiLock);
        bool gone = sdkCore == nullptr;
        pthread_mutex_unlock(&cloudsdk::g_apiLock);
        return gone;
    }, 2000));
    EXPECT_EQ(zenc_get_link_status(), 1);
    // The next call opened a second connection, because the first one went away with the handle.
    EXPECT_EQ(testutil::countOf(b.log(), "connect fd="), 2);
}

// Completion that destroys the handle from inside the library's callback thread.
void destroyFromCompletion(int id, const char* text) {
    g_done.add(id, text);
    sdkcore_destroy();
}

// Cloud request handler that destroys the handle from inside the register thread, returning a null
// response.
int destroyFromHandler(const char*, char** response) {
    *response = nullptr;
    sdkcore_destroy();
    return 0;
}

TEST(CloudCore, DestroyFromTheLibrarysOwnThreads) {
    BridgeStandin b;
    g_done.calls.clear();
    // Destroy is called from inside the library's own callback thread and register thread; each
    // time the handle must disappear and the test must go on.
    ASSERT_GT(zenc_send_request_async("x", 2000, 0, destroyFromCompletion), 0);
    auto gone = [] {
        pthread_mutex_lock(&cloudsdk::g_apiLock);
        bool none = sdkCore == nullptr;
        pthread_mutex_unlock(&cloudsdk::g_apiLock);
        return none;
    };
    EXPECT_TRUE(testutil::waitFor(gone, 3000));
    // Exactly one completion was recorded before the callback thread tore down the handle.
    EXPECT_EQ(g_done.size(), 1u);
    hellocloud_callbacks hello = {nullptr, nullptr};
    ASSERT_EQ(zenc_register_callback_v2(destroyFromHandler, &hello), 0);
    b.command("push 112 {\"request\":\"bye\"}");
    EXPECT_TRUE(testutil::waitFor(gone, 3000));
    // After destroy from the register thread, the next call builds a new handle and gets status 1.
    EXPECT_EQ(zenc_get_link_status(), 1);
}

TEST(CloudCore, TermSignalEndsTheProcessAfterTeardown) {
    // The target's user-mode emulator cannot fork a process that runs threads.
    if (HUB_EMULATED) GTEST_SKIP() << "fork of a threaded process under the emulator";
    BridgeStandin b;
    ASSERT_EQ(zenc_get_link_status(), 1);
    // SIGTERM: the process ends with status 255 after the teardown, even
    // with a pending request (which the teardown waits for).
    pid_t child = fork();
    if (child == 0) {
        sdkCore = nullptr;  // the parent's handle is not the child's
        // A 300 ms time-out keeps a request pending when the signal arrives.
        int id = zenc_send_request_async("pending", 300, 0, onDone);
        // Exit code 3 marks a failed send, and exit code 4 below marks a SIGTERM that did not end
        // the process within 10 s.
        if (id <= 0) _exit(3);
        raise(SIGTERM);
        sleep(10);
        _exit(4);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    // Exit status 255 shows the process was ended by the teardown after SIGTERM, not by one of the
    // child's own _exit codes.
    EXPECT_EQ(WEXITSTATUS(status), 255);
}

}  // namespace
