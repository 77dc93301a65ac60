// Arbitrary text through every GBK / UTF-8 / Unicode conversion, with
// outputs sized exactly as the interface promises (count + 1 characters),
// and a round trip of 16-bit units through UTF-8.
#include "gbkconv.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    // utf2gbk and gbk2utf print a line for every refused text.
    if (std::freopen("/dev/null", "w", stdout) == nullptr)
        abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    const int count = data[0] % 80;
    const int flag = data[0] >> 7;
    const std::string text(reinterpret_cast<const char *>(data + 1), size - 1);
    const char *s = text.c_str(); // ends at the first NUL

    std::vector<unsigned short> units(size_t(count) + 1);
    wservice_codeConv_gbk_to_unicode(s, units.data(), count, flag);
    std::vector<unsigned short> units2(size_t(count) + 1);
    wservice_codeConv_utf8_to_unicode(s, units2.data(), count, flag);

    // Units of the input, 0-terminated, through both encoders.
    std::vector<unsigned short> in((size - 1) / 2 + 1, 0);
    size_t n = 0;
    for (size_t i = 1; i + 1 < size; i += 2) {
        const unsigned short u = static_cast<unsigned short>(data[i] | data[i + 1] << 8);
        if (u == 0)
            break;
        in[n++] = u;
    }
    std::vector<char> gbk(2 * (size_t(count) + 1));
    wservice_codeConv_unicode_to_gbk(in.data(), gbk.data(), count, flag);
    std::vector<char> utf(3 * (size_t(count) + 1));
    wservice_codeConv_unicode_to_utf8(in.data(), utf.data(), count, flag);

    // Round trip: every unit survives UTF-8 encoding and decoding.
    std::vector<char> whole(3 * (n + 1) + 1, 0);
    if (wservice_codeConv_unicode_to_utf8(in.data(), whole.data(), int(n), 0) != int(n))
        abort();
    std::vector<unsigned short> back(n + 1, 0);
    if (wservice_codeConv_utf8_to_unicode(whole.data(), back.data(), int(n), 0) != int(n))
        abort();
    if (std::memcmp(back.data(), in.data(), n * sizeof(unsigned short)) != 0)
        abort();

    // The SSID conversions: results fit and are terminated.
    const int outSize = 1 + data[0] % 120;
    std::vector<char> out(static_cast<size_t>(outSize), 0);
    if (utf2gbk(out.data(), outSize, s) == 0 && std::strlen(out.data()) >= size_t(outSize))
        abort();
    if (gbk2utf(out.data(), outSize, s) == 0 && std::strlen(out.data()) >= size_t(outSize))
        abort();
    return 0;
}
