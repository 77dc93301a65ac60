// The shared table of hostile user texts: quoting breakers, command
// substitutions, globbing, separators, control bytes, multi-byte text. Every
// user text field that reaches a shell, a file or a datagram is run through it.
#pragma once

#include <string>
#include <vector>

namespace testutil {

inline std::vector<std::string> hostileTexts() {
    std::vector<std::string> t = {
        "plain",
        "it's",
        "'",
        "''",
        "'\\''",
        "\"",
        "\"'\"",
        "$(echo INJECTED)",
        "`echo INJECTED`",
        "a;echo INJECTED",
        "a|cat",
        "a&&echo INJECTED&",
        "a>out<in",
        "$HOME${IFS}$1$@$$$?",
        "*",
        "?[a]~/",
        "{a,b}",
        "$'\\x41'",
        "!!",
        "#not a comment",
        " leading and trailing ",
        "two  spaces\tand tab",
        "a\nb",
        "\n",
        "echo a\necho INJECTED",
        "a\r\nb",
        "\\",
        "\\'",
        "end\\",
        "%s%n%d",
        "-n",
        "--",
        "SSID=x y",
        "\xe4\xb8\xad\xe6\x96\x87 SSID \xf0\x9f\x98\x80",  // UTF-8, a 4-byte character too
        "\xd6\xd0\xce\xc4",                                // GBK
        "\x95\x5c\x81\x60\x81\x7c\x81\x27\x81\x22\x81\x24", // GBK pairs whose trail is \ ` | ' " $
        "\xc0\xa7",                                         // overlong UTF-8 for '
        "a/b&c\\d",                                         // special to a sed substitution
        "s/x/y/g;e echo INJECTED",
    };
    std::string ctl;
    for (int c = 1; c < 32; ++c) ctl.push_back(char(c));
    ctl.push_back('\x7f');
    t.push_back(ctl);
    std::string high;
    for (int c = 0x80; c <= 0xFF; ++c) high.push_back(char(c));
    t.push_back(high);
    std::string all;
    for (int c = 1; c <= 0xFF; ++c) all.push_back(char(c));
    t.push_back(all);
    return t;
}

}  // namespace testutil
