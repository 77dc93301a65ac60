// The pattern the small settings modules share: one value in the module's
// slice of the configuration store's data area behind a binary semaphore,
// reset to its zero value by the defaults, one JSON key; input checks and
// output records of their operations; their console lines.
#pragma once

#include <cJSON.h>
#include <semaphore.h>

#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <type_traits>

#include "palcore.h"
#include "poolmgr.h"
#include "ucl_op.h"

// The daemon's console level (absent outside the daemon: level 3).
extern "C" __attribute__((weak)) volatile int gDebugLevel;

namespace smallmod {

inline int consoleLevel() { return &gDebugLevel != nullptr ? gDebugLevel : 3; }

// "[DEBUG][fn(line)]: ..." at level 7, "[ERR][fn(line)]: ..." at level 3.
__attribute__((format(printf, 4, 5))) inline void print(int level, const char *fn, int line, const char *fmt, ...) {
    if (level > consoleLevel()) return;
    std::printf(level >= 7 ? "[DEBUG][%s(%d)]: " : "[ERR][%s(%d)]: ", fn, line);
    va_list ap;
    va_start(ap, fmt);
    std::vprintf(fmt, ap);
    va_end(ap);
}
#define SMALL_DEBUG(...) smallmod::print(7, __func__, __LINE__, __VA_ARGS__)
#define SMALL_ERR(...) smallmod::print(3, __func__, __LINE__, __VA_ARGS__)

// How an operation reports a wrong input size.
enum class SizeLine {
    Plain,     // "Msg is error! pMsgInfo->inSize is %d!\n"
    Expected,  // "Msg is error! pMsgInfo->inSize is %d != %d\n"
    Bare,      // "Msg is error! pMsgInfo->inSize is %d\n"
};

// True when the request carries exactly size input bytes; else the module's
// lines and false.
inline bool inputOf(const UCM_MSG_INFO *info, int size, const char *fn, int line, SizeLine kind = SizeLine::Plain,
                    const char *nullLine = "pMsgData is NULL!\n") {
    if (info == nullptr || info->pInData == nullptr) {
        print(3, fn, line, "%s", nullLine);
        return false;
    }
    if (info->inSize != size) {
        switch (kind) {
            case SizeLine::Plain: print(3, fn, line, "Msg is error! pMsgInfo->inSize is %d!\n", info->inSize); break;
            case SizeLine::Expected:
                print(3, fn, line, "Msg is error! pMsgInfo->inSize is %d != %d\n", info->inSize, size);
                break;
            case SizeLine::Bare: print(3, fn, line, "Msg is error! pMsgInfo->inSize is %d\n", info->inSize); break;
        }
        return false;
    }
    return true;
}
#define SMALL_INPUT(info, size, ...) smallmod::inputOf(info, size, __func__, __LINE__, ##__VA_ARGS__)

// Hands size bytes (copied from data) back as the output record.
inline int reply(UCM_MSG_INFO *info, const void *data, size_t size, const char *fn, int line) {
    if (info == nullptr) return -1;
    void *p = ucl_memMalloc(size);
    if (p == nullptr) {
        print(3, fn, line, "malloc for pOutData failed!\n");
        return -1;
    }
    std::memcpy(p, data, size);
    info->pOutData = p;
    info->outSize = static_cast<int>(size);
    info->pfnFree = ucl_memFree;
    return 0;
}
#define SMALL_REPLY(info, data, size) smallmod::reply(info, data, size, __func__, __LINE__)

template <typename T>
T readInput(const UCM_MSG_INFO *info) {
    T v;
    std::memcpy(&v, info->pInData, sizeof v);
    return v;
}

// One kept value. Traits gives the value type T and the JSON step:
//   static void put(cJSON *obj, const T &v);       // adds the module's key
//   static bool take(const cJSON *obj, T *out);    // false: key absent or bad
template <typename Traits>
class KeptValue {
public:
    using T = typename Traits::Value;
    static_assert(std::is_trivially_copyable_v<T>);

    static void get(T *out) {
        Guard g;
        std::memcpy(out, area(), sizeof(T));
    }
    // Stores v; true when it differs from the value held before.
    static bool set(const T &v) {
        Guard g;
        const bool differs = std::memcmp(area(), &v, sizeof(T)) != 0;
        std::memcpy(area(), &v, sizeof(T));
        return differs;
    }

    // Configuration descriptor callbacks.
    static int execute() { return 0; }
    static int loadDefault() {
        set(T{});
        return 0;
    }
    static int getSize() { return static_cast<int>(sizeof(T)); }
    static int setBuffer(void *buf) {
        Guard g;
        slice_ = static_cast<T *>(buf);
        return 0;
    }
    static void *toJson() {
        cJSON *obj = cJSON_CreateObject();
        if (obj == nullptr) return nullptr;
        T v;
        get(&v);
        Traits::put(obj, v);
        return obj;
    }
    // A document without the key (or with a bad value) leaves the reset value.
    static int fromJson(void *json) {
        T v{};
        const auto *obj = static_cast<const cJSON *>(json);
        if (!cJSON_IsObject(obj) || !Traits::take(obj, &v)) v = T{};
        set(v);
        return 0;
    }

private:
    class Guard {
    public:
        Guard() {
            std::call_once(once_, [] { sem_ = ucl_semCreate(0, 1); });
            if (sem_ != nullptr) ucl_semTake(sem_, -1);
        }
        ~Guard() {
            if (sem_ != nullptr) ucl_semGive(sem_);
        }
        Guard(const Guard &) = delete;
        Guard &operator=(const Guard &) = delete;
    };
    // Before the store hands out the slice (and in tests) the value lives here.
    static T *area() { return slice_ != nullptr ? slice_ : &own_; }

    static inline T *slice_ = nullptr;
    static inline T own_{};
    static inline sem_t *sem_ = nullptr;
    static inline std::once_flag once_;
};

}  // namespace smallmod

// The configuration descriptor of KeptValue<Traits> under NAME.
#define SMALL_MOD_CFG(var, NAME, Kept)                                                                            \
    const UCL_MOD_CFG var = {NAME,           Kept::execute, Kept::loadDefault, Kept::getSize, Kept::setBuffer, \
                             Kept::toJson,   Kept::fromJson, nullptr}
