// A product without the log (INCLUDE_LOG bit 0 clear) on the simulated
// board: the engine never starts, producers return at once and leave no
// queue behind, and the operations answer with an empty log.
#include <gtest/gtest.h>
#include <sys/ipc.h>
#include <sys/msg.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>

#include "log_internal.h"
#include "poolmgr.h"
#include "productinfo.h"
#include "syslog.h"

namespace {

TEST(LogOff, NothingIsStartedOrQueued) {
    const char product[] = "INCLUDE_LOG=0x2\nDEV_MODEL_NAME=OAP320\n";
    readOxConfigText(product, sizeof product - 1);
    ASSERT_EQ(ucl_initMemPool(), 0);
    static SYSLOG_CFG slice;
    ucSyslog_setBuffer(&slice);
    ucSyslog_loadDefault();
    ASSERT_EQ(ucSyslog_execute(), 0);
    EXPECT_EQ(syslogState(), kSyslogOff);

    const auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < 200; ++i) EXPECT_EQ(syslogAdd(0x50C10003, "ra0"), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(1));
    errno = 0;
    EXPECT_EQ(msgget(SYSLOG_QUEUE_KEY, 0), -1);
    EXPECT_EQ(errno, ENOENT);

    UCM_MSG_INFO m{};
    EXPECT_EQ(ucl_opfun_ReadSyslog(&m), 0);
    EXPECT_EQ(m.pOutData, nullptr);
    testing::internal::CaptureStdout();
    EXPECT_EQ(ucl_opfun_GetSyslogData(&m), 0);
    testing::internal::GetCapturedStdout();
    ASSERT_NE(m.pOutData, nullptr);
    const std::string text(static_cast<const char *>(m.pOutData), static_cast<size_t>(m.outSize));
    EXPECT_NE(text.find("#                 OAP320  System Log \r\n"), std::string::npos);
    EXPECT_EQ(text.substr(text.size() - 4), "\r\n\r\n");
    m.pfnFree(m.pOutData);
}

}  // namespace
