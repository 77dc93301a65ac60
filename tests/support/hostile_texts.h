// Hostile outside text: what a user, a peer or a file may hand the system in
// any text field (SSID, key, comment, host name, account, path). Every text
// field that reaches a shell command, a file or a datagram is run through this
// one table.
#pragma once

#include <string>
#include <vector>

namespace hostile {

// Texts that try to run a command leave this file behind when a shell ever
// executes them as code.
inline constexpr const char* kCanary = "/tmp/hostile_canary";

struct Text {
    const char* name;
    std::string value;  // may hold NUL and bytes that are not UTF-8
};

// The part of a text that a C string carries: up to its first NUL.
inline std::string cPart(const std::string& s) { return s.substr(0, s.find('\0')); }

inline const std::vector<Text>& texts() {
    using namespace std::string_literals;
    static const std::vector<Text> table = [] {
        std::string longMix;
        while (longMix.size() < 2100) longMix += "a'b\"c$(touch /tmp/hostile_canary)`d`;e|f&g\\h ";
        return std::vector<Text>{
            {"empty", ""},
            {"plain", "Office-AP 2.4G"},
            {"command substitution", "$(touch /tmp/hostile_canary)"},
            {"backquotes", "`touch /tmp/hostile_canary`"},
            {"command separator", "x; touch /tmp/hostile_canary"},
            {"pipe and and-list", "x | touch /tmp/hostile_canary && touch /tmp/hostile_canary"},
            {"background", "x & touch /tmp/hostile_canary &"},
            {"redirection", "x > /tmp/hostile_canary < /etc/passwd"},
            {"single quote breakout", "x'; touch /tmp/hostile_canary; echo '"},
            {"double quote breakout", "x\"; touch /tmp/hostile_canary; echo \""},
            {"lone quotes", "'\"'\"''"},
            {"backslashes", "a\\\\b\\'c\\\"d\\"},
            {"newline", "x\ntouch /tmp/hostile_canary\n"},
            {"carriage return and tab", "x\r\ttouch /tmp/hostile_canary\r"},
            {"variables and globs", "$HOME ${PATH} $0 $$ * ? [a-z] ~root"},
            {"leading dash", "-rf --help -n"},
            {"format specifiers", "%s%s%s%n%x%08x%p%%%c%ld%99999999d"},
            {"path traversal", "../../../../etc/passwd"},
            {"absolute path and dot files", "/etc/shadow/./..//.hidden"},
            {"non-UTF-8 bytes", "\xff\xfe\xc0\xaf\x80 \xe9t\xe9 \xa3\xa4"},
            {"GBK text", "\xcf\xb5\xcd\xb3\xc8\xd5\xd6\xbe"},
            {"UTF-8 text", "\xe5\x8a\x9e\xe5\x85\xac\xe5\xae\xa4 caf\xc3\xa9 \xf0\x9f\x93\xb6"},
            {"sed substitution", "a/b&c\\d s/x/y/g;e touch /tmp/hostile_canary"},
            {"control characters", "\x01\x02\x07\x1b[31mred\x1b[0m\x7f"},
            {"NUL embedded", "ab\0; touch /tmp/hostile_canary"s},
            {"NUL first", "\0touch /tmp/hostile_canary"s},
            {"very long, metacharacters throughout", longMix},
        };
    }();
    return table;
}

}  // namespace hostile
