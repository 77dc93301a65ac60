// Drives the bridge filter operations in process against the running
// kernel's modules (the kernel VM's suite): reads one step per line on stdin
// and answers each with one line on the standard output it was started with
// ("rc=R" and " out=V" when the op hands a value back); the operations' own
// console lines go to stderr. Steps:
//   fit                          register the modules as the daemon does in fit mode
//   OP [ARGS]                    one operation, ARGS by its input:
//     af_setGlobal N | af_addItem MAC IP | af_delItem MAC IP | af_delAll
//     setArpDefendCfg EN REPLACE [MAC IP]... | setStromCfg EN RATE | applyStromCfg
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <sstream>
#include <string>

#include "brfilter.h"
#include "op_direct.h"
#include "poolmgr.h"
#include "ucl_op.h"

namespace {

int alwaysFit() { return 1; }

bool parseMac(const std::string &s, uint8_t mac[6]) {
    unsigned v[6];
    if (std::sscanf(s.c_str(), "%2x:%2x:%2x:%2x:%2x:%2x", &v[0], &v[1], &v[2], &v[3], &v[4], &v[5]) != 6) return false;
    for (int i = 0; i < 6; ++i) mac[i] = static_cast<uint8_t>(v[i]);
    return true;
}

bool parseIp(const std::string &s, uint8_t ip[4]) {
    unsigned v[4];
    if (std::sscanf(s.c_str(), "%u.%u.%u.%u", &v[0], &v[1], &v[2], &v[3]) != 4) return false;
    for (int i = 0; i < 4; ++i) ip[i] = static_cast<uint8_t>(v[i]);
    return true;
}

bool parseEntry(std::istream &in, BRF_ENTRY *e) {
    std::string mac, ip;
    *e = BRF_ENTRY{};
    return static_cast<bool>(in >> mac >> ip) && parseMac(mac, e->mac) && parseIp(ip, reinterpret_cast<uint8_t *>(&e->ip));
}

std::string run(const std::string &line) {
    std::istringstream in(line);
    std::string op;
    in >> op;
    opdirect::Out o{-1, {}};
    if (op == "fit") {
        brfSetFitMode(alwaysFit);
        static const UCL_MOD_REGISTRAR regs[] = {dhcpfilterModRegister, arpfilterModRegister, stormctlModRegister};
        ucl_op_setRegistrars(regs, 3);
        o.rc = ucl_op_modInit();
    } else if (op == "af_setGlobal") {
        uint32_t v = 0;
        if (in >> v) o = opdirect::call(ucl_opfun_af_setGlobal, &v, sizeof v);
    } else if (op == "af_addItem" || op == "af_delItem") {
        BRF_ENTRY e;
        if (parseEntry(in, &e))
            o = opdirect::call(op == "af_addItem" ? ucl_opfun_af_addItem : ucl_opfun_af_delItem, &e, sizeof e);
    } else if (op == "af_delAll") {
        o = opdirect::call(ucl_opfun_af_delAll, nullptr, 0);
    } else if (op == "setArpDefendCfg") {
        ARP_SETALL rec{};
        unsigned en = 0, replace = 0;
        if (in >> en >> replace) {
            rec.enable = static_cast<uint8_t>(en);
            rec.replace = static_cast<uint8_t>(replace);
            BRF_ENTRY e;
            while (rec.count < ARPFILTER_MAX && parseEntry(in, &e)) {
                std::memcpy(rec.item[rec.count].mac, e.mac, 6);
                std::memcpy(rec.item[rec.count].ip, &e.ip, 4);
                ++rec.count;
            }
            o = opdirect::call(ucl_opfun_setArpDefendCfg, &rec, sizeof rec);
        }
    } else if (op == "setStromCfg") {
        unsigned en = 0;
        uint32_t rate = 0;
        if (in >> en >> rate) {
            STORMCTL_CFG c{};
            c.enable = static_cast<uint8_t>(en);
            c.rate = rate;
            o = opdirect::call(ucl_opfun_setStromCfg, &c, sizeof c);
        }
    } else if (op == "applyStromCfg") {
        o = opdirect::call(ucl_opfun_applyStromCfg, nullptr, 0);
    } else {
        return "unknown step";
    }
    std::string r = "rc=" + std::to_string(o.rc);
    if (o.data.size() == 4) {
        int32_t v;
        std::memcpy(&v, o.data.data(), 4);
        r += " out=" + std::to_string(v);
    }
    return r;
}

}  // namespace

int main() {
    if (ucl_initMemPool() != 0) return 1;
    // Answers on the original stdout; everything the operations print goes to stderr.
    FILE *answers = fdopen(dup(STDOUT_FILENO), "w");
    if (answers == nullptr || dup2(STDERR_FILENO, STDOUT_FILENO) < 0) return 1;
    std::string line;
    while (std::getline(std::cin, line)) {
        if (line.empty()) continue;
        const std::string r = run(line);
        std::fflush(stdout);
        std::fprintf(answers, "%s\n", r.c_str());
        std::fflush(answers);
    }
    return 0;
}
