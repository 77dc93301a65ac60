// Arbitrary text as a flash layout. Files that the layout includes or names
// come from a small set kept in memory ("common.layout", "blob.bin"; anything
// else cannot be read), so the target never touches the disk. A layout either
// fails with a layout error or builds an image of its flash size whose device
// head carries the layout's partitions, which the partition manager's own
// reader must read back as written.
#include <cstdint>
#include <cstring>
#include <string>

#include "layout.h"
#include "nvram.h"

namespace {

[[noreturn]] void fault() { __builtin_trap(); }

// Images up to this size are built; larger flash sizes are parsed only.
constexpr uint32_t kBuildMax = 16u << 20;

const char kCommon[] =
    "size 0x800000\n"
    "partition factoryBoot 0x000000 0x040000\n"
    "partition factoryInfo 0x040000 0x010000\n"
    "partition art         0x050000 0x010000\n"
    "partition oxHead      0x060000 0x001000\n"
    "partition partition-table 0x061000 0x002000\n"
    "partition kernel      0x070000 0x100000\n"
    "partition rootfs_data 0x7d0000 0x030000\n"
    "partition-index partition-table\n"
    "text rootfs_data \"\"\n";

bool readMemory(const std::string& path, std::string& out) {
    const size_t slash = path.rfind('/');
    const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    if (base == "common.layout") {
        out = kCommon;
        return true;
    }
    if (base == "blob.bin") {
        out.assign("\x00\x01\x02\xff binary \"data\"\n", 20);
        return true;
    }
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    mkflash::Layout L;
    try {
        mkflash::readLayout("fuzz/main.layout", L, [&](const std::string& path, std::string& out) {
            if (path == "fuzz/main.layout") {
                out = text;
                return true;
            }
            return readMemory(path, out);
        });
    } catch (const mkflash::LayoutError&) {
        return 0;
    }
    if (L.flashSize > kBuildMax) return 0;
    std::vector<unsigned char> img;
    try {
        img = mkflash::build(L);
    } catch (const mkflash::LayoutError&) {
        return 0;
    }
    if (img.size() != L.flashSize || L.partitions.size() > NM_HEAD_PTN_MAX) fault();
    if (img.size() < NM_DEVICE_HEAD_OFFSET + NM_DEVICE_HEAD_LEN) fault();
    NM_PTN_ENTRY table[NM_PTN_NUM_MAX];
    NM_HEAD_INFO info;
    memset(&info, 0, sizeof info);
    nm_lib_parseDeviceHead(img.data() + NM_DEVICE_HEAD_OFFSET, NM_DEVICE_HEAD_LEN, table, &info);
    if (info.ptnNum != static_cast<int>(L.partitions.size())) fault();
    for (size_t i = 0; i < L.partitions.size(); ++i) {
        const auto& p = L.partitions[i];
        if (table[i].base != p.base || table[i].size != p.size) fault();
        if (strncmp(table[i].name, p.name.c_str(), NM_HEAD_PTN_NAME_LEN) != 0) fault();
        // The device finds partitions by the name in its head: two that read
        // the same there cannot both be reached.
        for (size_t j = 0; j < i; ++j)
            if (strcmp(table[i].name, table[j].name) == 0) fault();
    }
    return 0;
}
