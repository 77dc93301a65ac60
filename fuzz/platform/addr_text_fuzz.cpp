// Address and port texts from users fed to the parsers, and arbitrary text
// through the shell quoting, which must always decode back to the original.
#include "addrconv.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Decodes a quoted text the way a shell reads it: 'c' gives c, "'" gives '.
bool unquote(const char *q, std::string &out)
{
    out.clear();
    for (size_t i = 0; q[i] != '\0'; i += 3) {
        if (q[i] == '\'' && q[i + 1] != '\0' && q[i + 2] == '\'')
            out.push_back(q[i + 1]);
        else if (q[i] == '"' && q[i + 1] == '\'' && q[i + 2] == '"')
            out.push_back('\'');
        else
            return false;
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string text(reinterpret_cast<const char *>(data), size);
    const char *s = text.c_str();

    unsigned char addr[4];
    if (IpStr2Int(s, addr) == 0) {
        uint32_t word;
        std::memcpy(&word, addr, 4);
        char buf[ADDRCONV_IP_STR_LEN];
        unsigned char again[4];
        if (IpAddr2Str(word, buf) != 1 || IpStr2Int(buf, again) != 0 || std::memcmp(addr, again, 4) != 0)
            abort();
    }
    unsigned char mac[6];
    if (MacStr2Eth(s, mac) == 0) {
        char buf[ADDRCONV_MAC_STR_LEN];
        unsigned char again[6];
        if (Mac2Str(mac, buf, data[0] & 1) != 0 || MacStr2Eth(buf, again) != 0 || std::memcmp(mac, again, 6) != 0)
            abort();
    }
    (void)strconv_str2Ip(s);

    std::vector<char> buf(text.begin(), text.end());
    buf.push_back('\0');
    ChkLegalPort(buf.data());
    std::vector<char> trim(text.begin(), text.end());
    trim.push_back('\0');
    if (TrimLeft(trim.data()) != nullptr && trim[0] == ' ')
        abort();
    std::vector<char> fmt(text.begin(), text.end());
    fmt.push_back('\0');
    MacFormatChange(fmt.data());

    const size_t len = std::strlen(s);
    std::vector<char> quoted(ADDRCONV_QUOTED_LEN(len)); // exact size
    StrToChars(s, quoted.data());
    std::string decoded;
    if (std::strlen(quoted.data()) != 3 * len || !unquote(quoted.data(), decoded) || decoded != std::string(s, len))
        abort();
    return 0;
}
