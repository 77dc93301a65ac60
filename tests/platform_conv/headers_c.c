/* The public headers must compile as C. */
#include "addrconv.h"
#include "gbkconv.h"
#include "resolve.h"

int platform_conv_headers_in_c(void);

int platform_conv_headers_in_c(void)
{
    char buf[ADDRCONV_QUOTED_LEN(2)];
    unsigned short units[4] = {0};
    StrToChars("a'", buf);
    return (int)(wservice_codeConv_utf8_to_unicode("a", units, 3, 0) + (int)(ox_getHostByName("", 0, 0) != 0) +
                 ChkLegalMask(0xFFFFFFFFu) + g_gbk_first_code);
}
