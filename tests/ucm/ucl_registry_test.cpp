// The operation registry and the dispatcher, called directly.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "poolmgr.h"
#include "ucl_op.h"
#include "ucm.h"

namespace {

int g_calls = 0;
// Succeeds only when inSize is 4. The dispatcher tests send 8 bytes, the op ID first, so a 0 there
// shows the op gets only the 4 bytes behind the ID.
int okOp(UCM_MSG_INFO* m) {
    ++g_calls;
    return m->inSize == 4 ? 0 : -1;
}

// Test modules: each slot's op array is chosen by the test.
const UCL_FUNC_DATA* g_arrays[UCL_MOD_NUM];
// initAny adds 1 and initOther adds 100 to the slot's count, so a test can tell which registered
// init function ran.
int g_initCalls[UCL_MOD_NUM];
// Installs, through ucl_op_addMod, whatever array the test put in g_arrays for this slot; a null
// entry gives a module without operations.
int initAny(int slot) {
    ++g_initCalls[slot];
    return ucl_op_addMod(slot, g_arrays[slot]);
}
int initOther(int slot) {
    g_initCalls[slot] += 100;
    return ucl_op_addMod(slot, g_arrays[slot]);
}

// The high 16 bits of an op ID name the module, which must match the slot, and the low bits are
// its index; entry 0 is a placeholder and the indexes must run 1, 2, … up to UCL_OP_END. kSlot2Gap
// skips index 2, and kSlot2WrongMod puts module 7 in slot 2.
const UCL_FUNC_DATA kSlot1[] = {{0, nullptr}, {0x00010001, okOp}, {0x00010002, okOp}, {UCL_OP_END, nullptr}};
const UCL_FUNC_DATA kSlot2Gap[] = {{0, nullptr}, {0x00020001, okOp}, {0x00020003, okOp}, {UCL_OP_END, nullptr}};
const UCL_FUNC_DATA kSlot2WrongMod[] = {{0, nullptr}, {0x00070001, okOp}, {UCL_OP_END, nullptr}};
const UCL_FUNC_DATA kSlot3[] = {{0, nullptr}, {0x00030001, okOp}, {0x00030002, okOp}, {UCL_OP_END, nullptr}};
const UCL_FUNC_DATA kSlot3NoFn[] = {{0, nullptr}, {0x00030001, nullptr}, {UCL_OP_END, nullptr}};
const UCL_FUNC_DATA kSlot8[] = {{0, nullptr}, {0x00080001, okOp}, {0x00080002, okOp}, {UCL_OP_END, nullptr}};

void reg1() { ucl_op_registerOpApiArray(1, initAny); }
void reg2() { ucl_op_registerOpApiArray(2, initAny); }
void reg3() { ucl_op_registerOpApiArray(3, initAny); }
void reg8() { ucl_op_registerOpApiArray(8, initAny); }
// Registers slot 8 a second time with initOther.
void reg8again() { ucl_op_registerOpApiArray(8, initOther); }

class Registry : public ::testing::Test {
protected:
    // Pool and ucm are set up once per suite; SetUp only resets the op registry.
    static void SetUpTestSuite() {
        ASSERT_EQ(ucl_initMemPool(), 0);
        ucm_init();
    }
    void SetUp() override {
        // The bad-array test calls SetUp again between its cases, so everything a case changes has
        // to be reset here.
        ucl_op_reset();
        memset(g_arrays, 0, sizeof g_arrays);
        memset(g_initCalls, 0, sizeof g_initCalls);
        g_arrays[1] = kSlot1;
        g_arrays[2] = kSlot1;  // replaced per test
        g_arrays[3] = kSlot3;
        g_arrays[8] = kSlot8;
        // No hooks by default, so dispatch runs no save step unless a test installs them.
        ucl_dispatcher_setHooks(nullptr);
    }
    // regs_ holds the registrars for the fixture's lifetime rather than the initializer list's;
    // ucl_op_modInit's result, 0 or -1, is returned.
    int build(std::initializer_list<UCL_MOD_REGISTRAR> regs) {
        regs_.assign(regs.begin(), regs.end());
        ucl_op_setRegistrars(regs_.data(), static_cast<int>(regs_.size()));
        return ucl_op_modInit();
    }
    std::vector<UCL_MOD_REGISTRAR> regs_;
};

TEST_F(Registry, FindsRegisteredOpsAndRefusesTheRest) {
    g_arrays[2] = nullptr;  // a module without operations
    ASSERT_EQ(build({reg1, reg2, reg3}), 0);
    // 32 modules whichever slots were built, which is why module 32 (0x0020) is refused below.
    EXPECT_EQ(pOpapiData->modCount, 32);
    // kSlot1 holds entry 0 and two ops, so 3; the terminator is not counted.
    EXPECT_EQ(pOpapiData->pModData[1].opCount, 3);  // entry 0 counts
    EXPECT_EQ(ucl_op_findOpfunc(0x00010001), okOp);
    EXPECT_EQ(ucl_op_findOpfunc(0x00030002), okOp);
    struct {
        uint32_t op;
        const char* what;
    } refused[] = {
        {0x00010000, "index 0"},        {0x00010003, "index past the end"}, {0x00200001, "module 32"},
        {0xFFFF0001, "module 65535"},   {0x00000001, "slot 0"},             {0x00020001, "module without ops"},
        {0x00040001, "empty slot"},
    };
    // Refused: index 0, index 3 in a slot of two ops, modules 32 and 65535, slot 0, slot 2 left
    // without ops, and slot 4 never registered.
    for (auto& r : refused) EXPECT_EQ(ucl_op_findOpfunc(r.op), nullptr) << r.what;
}

TEST_F(Registry, EntryWithoutFunctionIsRefused) {
    // The entry exists but has no function, so the lookup returns null and prints a message.
    g_arrays[3] = kSlot3NoFn;
    ASSERT_EQ(build({reg1, reg3}), 0);
    testing::internal::CaptureStdout();
    EXPECT_EQ(ucl_op_findOpfunc(0x00030001), nullptr);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("pFuncData is null!"), std::string::npos);
}

TEST_F(Registry, BadOpArrayStopsThisAndLaterSlots) {
    struct {
        const UCL_FUNC_DATA* arr;
        const char* message;
    } cases[] = {{kSlot2Gap, "Function sequence is error!"}, {kSlot2WrongMod, "ModID is 0x0002, OpID is 0x00070001"}};
    for (auto& c : cases) {
        // Slot 2 fails each time: modInit returns -1, slot 1 stays usable, and slot 3's init is
        // never called.
        SetUp();
        g_arrays[2] = c.arr;
        testing::internal::CaptureStdout();
        EXPECT_EQ(build({reg1, reg2, reg3}), -1);
        std::string out = testing::internal::GetCapturedStdout();
        EXPECT_NE(out.find(c.message), std::string::npos) << out;
        EXPECT_NE(out.find("Init mod error, modID: 0x0002."), std::string::npos) << out;
        EXPECT_EQ(ucl_op_findOpfunc(0x00010001), okOp);  // earlier slots stay
        EXPECT_EQ(ucl_op_findOpfunc(0x00020001), nullptr);
        EXPECT_EQ(g_initCalls[3], 0);  // later slots never initialised
        EXPECT_EQ(ucl_op_findOpfunc(0x00030001), nullptr);
    }
}

TEST_F(Registry, SecondRegistrationOfASlotReplacesTheFirst) {
    testing::internal::CaptureStdout();
    ASSERT_EQ(build({reg8, reg8again}), 0);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("Replace the registered init func, modindex: 8"), std::string::npos);
    // 100 and not 101: only the replacing initOther ran.
    EXPECT_EQ(g_initCalls[8], 100);
}

TEST_F(Registry, WithoutRegistryNothingIsFound) {
    testing::internal::CaptureStdout();
    // Nothing was built since the reset, so the registry data is null.
    EXPECT_EQ(ucl_op_findOpfunc(0x00010001), nullptr);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("pOpapiData is null"), std::string::npos);
}

// ---- dispatcher and the save step ----

int g_cloud = 0;
int g_saves = 0;
// The dispatcher asks cloudOn whether the cloud owns the configuration, and calls save after an
// op.
int cloudOn() { return g_cloud; }
int save() {
    ++g_saves;
    return 0;
}

// The op ID goes into the first 4 of 8 bytes in host order, the rest zero; the result is returned,
// and also stored in rc when one is given.
int dispatch(uint32_t op, int* rc = nullptr) {
    unsigned char buf[8] = {};
    memcpy(buf, &op, 4);
    UCM_MSG_INFO info{};
    info.pInData = buf;
    info.inSize = 8;
    int r = ucl_op_dispatch(&info, 0);
    if (rc) *rc = r;
    return r;
}

// Op 0x00080002 is saved only while cloudOn returns 0; 0x00030002 is saved either way.
TEST_F(Registry, DispatcherSavesUnlessTheCloudOwnsTheConfiguration) {
    ASSERT_EQ(build({reg1, reg3, reg8}), 0);
    UCL_DISPATCH_HOOKS hooks{cloudOn, save};
    ucl_dispatcher_setHooks(&hooks);
    struct {
        int cloud;
        uint32_t op;
        int saves;
    } cases[] = {
        {0, 0x00080002, 1},  // normal: every op is followed by the save step
        {1, 0x00080002, 0},  // cloud owns the configuration
        {1, 0x00030002, 1},  // ...except for the listed ops
        {0, 0x00030002, 1},
    };
    for (auto& c : cases) {
        g_cloud = c.cloud;
        g_saves = 0;
        g_calls = 0;
        EXPECT_EQ(dispatch(c.op), 0);
        EXPECT_EQ(g_calls, 1);
        EXPECT_EQ(g_saves, c.saves) << std::hex << c.op << " cloud " << c.cloud;
    }
    // The op sees its input behind the op ID.
    g_saves = 0;
    // Slot 9 was never built, so the lookup fails before any call or save.
    EXPECT_EQ(dispatch(0x00090001), -1);  // unknown op: no call, no save
    EXPECT_EQ(g_saves, 0);
}

TEST_F(Registry, DispatcherRefusesInputWithoutOpId) {
    ASSERT_EQ(build({reg1}), 0);
    unsigned char two[2] = {1, 0};
    UCM_MSG_INFO info{};
    info.pInData = two;
    info.inSize = 2;
    // Two bytes cannot hold a 4-byte op ID.
    EXPECT_EQ(ucl_op_dispatch(&info, 0), -1);
}

TEST(ModuleRegistration, RefusesBadRecords) {
    ASSERT_EQ(ucl_initMemPool(), 0);
    ucm_init();
    UCM_MOD_REG r{};
    r.modId = 40;
    strcpy(r.modName, "FIRST");
    ASSERT_EQ(ucm_mod_register(&r), 0);
    testing::internal::CaptureStdout();
    // The same modId registered twice is refused with "is existed".
    EXPECT_EQ(ucm_mod_register(&r), -1);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("modId \"40\" is existed."), std::string::npos);

    UCM_MOD_REG longName{};
    longName.modId = 41;
    // modName is filled to its size with no terminator, and is refused.
    memset(longName.modName, 'x', sizeof longName.modName);
    EXPECT_EQ(ucm_mod_register(&longName), -1);

    UCM_MOD_REG neg{};
    neg.modId = -3;
    EXPECT_EQ(ucm_mod_register(&neg), -1);
    EXPECT_EQ(ucm_mod_register(nullptr), -1);

    UCM_MOD_REG noTable{};
    noTable.modId = 42;
    noTable.cfgLabelCount = 2;
    testing::internal::CaptureStdout();
    EXPECT_EQ(ucm_mod_register(&noTable), -1);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("Invalid config count : 2"), std::string::npos);

    std::string longLabel(32, 'L');
    // A 32-character label is refused because labels must be shorter than 32; with count 1 only
    // "ok" is read, so registration succeeds.
    const UCM_CFG_LABEL labels[] = {{0, "ok"}, {1, longLabel.c_str()}};
    UCM_MOD_REG badLabel{};
    badLabel.modId = 43;
    badLabel.cfgLabelCount = 2;
    badLabel.cfgLabels = labels;
    testing::internal::CaptureStdout();
    EXPECT_EQ(ucm_mod_register(&badLabel), -1);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("Invalid config label : 1. It must be smaller than 32"),
              std::string::npos);
    badLabel.cfgLabelCount = 1;
    EXPECT_EQ(ucm_mod_register(&badLabel), 0);
}

}  // namespace
