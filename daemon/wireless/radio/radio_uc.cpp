// Radio module storage: the per-radio records in the configuration store's
// data area, their defaults and the "RADIO" JSON object.
#include <cJSON.h>
#include <semaphore.h>

#include <cstring>
#include <mutex>

#include "palcore.h"
#include "productinfo.h"
#include "radio.h"
#include "radio_internal.h"
#include "syslog.h"
#include "wlan.h"

namespace {

// Set only by ucRadioCfg_setBuffer and indexed by radio number, so record r belongs to radio r.
// Every accessor checks it for null before taking the guard and fails with -1, or nullptr in
// ucRadioCfg_dataToJson.
RadioCfg *gTable = nullptr;  // RADIO_NUM records in the store's data area
// Created by the first TableGuard through gSemOnce. If creation fails it stays null and later
// guards skip locking instead of blocking.
sem_t *gSem = nullptr;
std::once_flag gSemOnce;

// Clamps the product's radio count to 0..WLAN_RADIO_MAX. A negative count gives 0, so the loops
// below run zero times and every index check fails.
int radioNum() {
    const int n = prod_getRadioNum();
    return n < 0 ? 0 : (n > WLAN_RADIO_MAX ? WLAN_RADIO_MAX : n);
}

// Scoped lock around each access to gTable. The constructor takes the semaphore with timeout -1
// and the destructor gives it back. Copying is deleted so it is given back exactly once.
class TableGuard {
public:
    TableGuard() {
        std::call_once(gSemOnce, [] {
            gSem = ucl_semCreate(0, 1);
            if (gSem == nullptr) RADIO_ERR("Radio sem create error\n");
        });
        if (gSem != nullptr) ucl_semTake(gSem, -1);
    }
    ~TableGuard() {
        if (gSem != nullptr) ucl_semGive(gSem);
    }
    TableGuard(const TableGuard &) = delete;
    TableGuard &operator=(const TableGuard &) = delete;
};

// Ties a JSON key to one int32_t member of RadioCfg. Bool is written as JSON true/false. Signed is
// written as a plain number. Unsigned is written as the member's bit pattern read as uint32_t.
struct Field {
    const char *key;
    int32_t RadioCfg::*member;
    enum Kind { Unsigned, Signed, Bool } kind;
};

// The row order is the key order of each emitted radio object, and both JSON directions walk this
// table.
const Field kFields[] = {
    {"radioID", &RadioCfg::radioID, Field::Unsigned},
    {"freqtype", &RadioCfg::freqtype, Field::Unsigned},
    {"region", &RadioCfg::region, Field::Unsigned},
    {"mode", &RadioCfg::mode, Field::Unsigned},
    {"chwidth", &RadioCfg::chwidth, Field::Unsigned},
    {"channel", &RadioCfg::channel, Field::Unsigned},
    {"power", &RadioCfg::power, Field::Unsigned},
    {"maxtxpower", &RadioCfg::maxtxpower, Field::Unsigned},
    {"clientnum", &RadioCfg::clientnum, Field::Unsigned},
    {"beacon", &RadioCfg::beacon, Field::Unsigned},
    {"rts", &RadioCfg::rts, Field::Unsigned},
    {"frag", &RadioCfg::frag, Field::Unsigned},
    {"dtim", &RadioCfg::dtim, Field::Unsigned},
    {"wmm", &RadioCfg::wmm, Field::Bool},
    {"shortgi", &RadioCfg::shortgi, Field::Bool},
    {"isolation", &RadioCfg::isolation, Field::Bool},
    {"probeRsp", &RadioCfg::probeRsp, Field::Bool},
    {"rfrssilimit", &RadioCfg::rfrssilimit, Field::Signed},
    {"rflowrssi", &RadioCfg::rflowrssi, Field::Bool},
    {"kickrssilimit", &RadioCfg::kickrssilimit, Field::Signed},
    {"kicklowrssi", &RadioCfg::kicklowrssi, Field::Bool},
    {"radioEnable", &RadioCfg::radioEnable, Field::Signed},
};
// Ties the row count to the number of int32_t slots in RadioCfg, so a record that grows without a
// new row stops the build.
static_assert(sizeof kFields / sizeof kFields[0] == sizeof(RadioCfg) / sizeof(int32_t));

// A JSON number as a field: unsigned fields keep their 32-bit pattern.
int32_t fromNumber(double v) {
    // Values outside -2^31..2^32-1 give 0, and so does NaN, because every comparison with NaN is
    // false. Fractions truncate toward zero, so 2.9 gives 2. For example, 4294967295.0 becomes
    // 0xFFFFFFFF, stored as -1, and -75.0 stays -75.
    if (!(v >= -2147483648.0 && v <= 4294967295.0)) return 0;
    const int64_t i = static_cast<int64_t>(v);
    const uint32_t bits = static_cast<uint32_t>(i);
    int32_t r;
    std::memcpy(&r, &bits, sizeof r);
    return r;
}

}  // namespace

extern "C" {

// Builds the record in a local and copies it out whole. freqtype is 1 only when the product
// default is exactly 1. Mode is 4 for freqtype 0, otherwise 8 if the radio is 11ac capable and 7
// if not. radio is not range checked here.
void radioDefaultCfg(int radio, RadioCfg *out) {
    RadioCfg c{};
    c.radioID = radio;
    const int ft = prod_getRadioDftFreqType(radio);
    c.freqtype = ft == 1 ? 1 : 0;
    c.region = prod_getRegionCode();
    c.mode = c.freqtype == 0 ? 4 : (radioIs11acCapable(radio) != 0 ? 8 : 7);
    c.chwidth = 2;
    c.channel = 0;
    c.power = 10;
    c.maxtxpower = prod_getRadioMaxTxPower(radio);
    c.clientnum = prod_getRadioMaxSta();
    c.beacon = 100;
    c.rts = 2346;
    c.frag = 2346;
    c.dtim = 1;
    c.wmm = 1;
    c.shortgi = 1;
    c.isolation = 1;
    c.probeRsp = 1;
    c.rfrssilimit = -75;
    c.rflowrssi = 0;
    c.kickrssilimit = -75;
    c.kicklowrssi = 0;
    c.radioEnable = 1;
    *out = c;
}

// Validation runs before the guard. The copy itself is made under the guard, so it cannot
// interleave with ucSetRadioCfg or JSON import writing the same record.
int ucGetRadioCfg(RadioCfg *out, int radio) {
    if (out == nullptr) {
        RADIO_ERR("pData is NULL\n");
        return -1;
    }
    if (radio < 0 || radio >= radioNum()) {
        RADIO_ERR("Invalid radio index\n");
        return -1;
    }
    if (gTable == nullptr) {
        RADIO_ERR("Radio config is NULL\n");
        return -1;
    }
    TableGuard g;
    std::memcpy(out, &gTable[radio], sizeof *out);
    return 0;
}

// Rejects a record whose radioID differs from its slot, and a region of 0. No other field is range
// checked before the locked copy.
int ucSetRadioCfg(const RadioCfg *in, int radio) {
    if (in == nullptr) {
        RADIO_ERR("pData is NULL\n");
        return -1;
    }
    if (radio < 0 || radio >= radioNum()) {
        RADIO_ERR("Invalid radio index\n");
        return -1;
    }
    if (in->radioID != radio) {
        RADIO_ERR("RadioIdx not match, pRadioData->radioID: %d, radioIdx: %d\n", in->radioID, radio);
        return -1;
    }
    if (in->region == 0) {
        RADIO_ERR("region is 0\n");
        return -1;
    }
    if (gTable == nullptr) {
        RADIO_ERR("Radio config is NULL\n");
        return -1;
    }
    TableGuard g;
    std::memcpy(&gTable[radio], in, sizeof *in);
    return 0;
}

// On failure it adds a syslog entry naming VAP 0 of the radio. The name stays empty when radio is
// outside 0..WLAN_RADIO_MAX-1.
int swGetRadioCfg(RadioCfg *out, int radio) {
    if (ucGetRadioCfg(out, radio) == 0) return 0;
    char name[WLAN_NAME_LEN] = "";
    if (radio >= 0 && radio < WLAN_RADIO_MAX) wlanGetVapName(name, sizeof name, 0, radio);
    syslogAdd(RADIO_LOG_GET_FAILED, name);
    RADIO_ERR("Get radio config failed!\n");
    return -1;
}

// ---- configuration module callbacks ----

int ucRadioCfg_loadDefault(void) {
    if (gTable == nullptr) {
        RADIO_ERR("Radio config is NULL\n");
        return -1;
    }
    TableGuard g;
    // Every record is rewritten under a single guard, so readers see either all old records or all
    // defaults.
    for (int r = 0; r < radioNum(); ++r) radioDefaultCfg(r, &gTable[r]);
    return 0;
}

// radioNum() records back to back. This must match the area later handed to ucRadioCfg_setBuffer.
int ucRadioCfg_getSize(void) { return radioNum() * static_cast<int>(sizeof(RadioCfg)); }

// Stores the pointer without a size check or lock. The configuration store keeps ownership of the
// memory.
int ucRadioCfg_setBuffer(void *buf) {
    gTable = static_cast<RadioCfg *>(buf);
    return 0;
}

void *ucRadioCfg_dataToJson(void) {
    if (gTable == nullptr) {
        RADIO_ERR("Radio config is NULL\n");
        return nullptr;
    }
    cJSON *obj = cJSON_CreateObject();
    cJSON *grid = cJSON_AddArrayToObject(obj, "radioGrid");
    // Both creations are checked together, and cJSON_Delete accepts a null tree.
    if (obj == nullptr || grid == nullptr) {
        cJSON_Delete(obj);
        return nullptr;
    }
    for (int r = 0; r < radioNum(); ++r) {
        RadioCfg c;
        {
            TableGuard g;
            // Each record is copied under its own short guard, and the JSON is built outside the
            // lock. Different radios may therefore reflect different moments.
            c = gTable[r];
        }
        cJSON *item = cJSON_CreateObject();
        // An item that could not be attached is not owned by the tree, so it is deleted on its own
        // before the whole object.
        if (item == nullptr || !cJSON_AddItemToArray(grid, item)) {
            cJSON_Delete(item);
            cJSON_Delete(obj);
            return nullptr;
        }
        for (const Field &f : kFields) {
            const int32_t v = c.*(f.member);
            cJSON *added = nullptr;
            // For an Unsigned field a stored -1 is emitted as 4294967295, which fromNumber maps
            // back to -1 on import.
            if (f.kind == Field::Bool)
                added = cJSON_AddBoolToObject(item, f.key, v != 0);
            else if (f.kind == Field::Signed)
                added = cJSON_AddNumberToObject(item, f.key, v);
            else
                added = cJSON_AddNumberToObject(item, f.key, static_cast<uint32_t>(v));
            if (added == nullptr) {
                cJSON_Delete(obj);
                return nullptr;
            }
        }
    }
    return obj;
}

// A missing "radioGrid" is an error, but a non-array grid returns 0 and changes nothing. The array
// length must equal radioNum(). Each record starts from its stored copy, so absent keys and keys
// of the wrong JSON type keep their old values.
int ucRadioCfg_JsonToData(void *json) {
    const cJSON *obj = static_cast<const cJSON *>(json);
    if (gTable == nullptr) {
        RADIO_ERR("Radio config is NULL\n");
        return -1;
    }
    const cJSON *grid = cJSON_GetObjectItemCaseSensitive(obj, "radioGrid");
    if (grid == nullptr) {
        RADIO_ERR("Radio grid table is NULL\n");
        return -1;
    }
    if (!cJSON_IsArray(grid)) return 0;
    const int size = cJSON_GetArraySize(grid);
    if (size != radioNum()) {
        RADIO_ERR("radio number mismatch, size: %d, radioNum: %d\n", size, radioNum());
        return -1;
    }
    for (int r = 0; r < size; ++r) {
        const cJSON *item = cJSON_GetArrayItem(grid, r);
        RadioCfg c;
        {
            TableGuard g;
            c = gTable[r];
        }
        // Forced before the keys are read, so a record without a "radioEnable" key imports as
        // enabled.
        c.radioEnable = 1;
        for (const Field &f : kFields) {
            const cJSON *v = cJSON_GetObjectItemCaseSensitive(item, f.key);
            if (v == nullptr) continue;
            if (f.kind == Field::Bool) {
                if (cJSON_IsBool(v)) c.*(f.member) = cJSON_IsTrue(v) ? 1 : 0;
            } else if (cJSON_IsNumber(v)) {
                c.*(f.member) = fromNumber(v->valuedouble);
            }
        }
        TableGuard g;
        gTable[r] = c;
    }
    return 0;
}

}  // extern "C"
