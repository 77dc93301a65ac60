// Shell quoting (StrToChars) against hostile text, checked by real shells:
// the quoted word must reach the command as exactly one argument holding
// exactly the original bytes. The commands only print their arguments.
#include "addrconv.h"

#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

extern char **environ;

namespace {

struct Shell {
    const char *label;
    std::vector<std::string> argv0; // program and leading arguments before "-c"
};

std::vector<Shell> shells()
{
    std::vector<Shell> s;
    if (access("/bin/sh", X_OK) == 0)
        s.push_back({"/bin/sh", {"/bin/sh"}});
    if (access("/bin/bash", X_OK) == 0)
        s.push_back({"bash", {"/bin/bash"}});
    for (const char *bb : {"/bin/busybox", "/usr/bin/busybox"})
        if (access(bb, X_OK) == 0) {
            s.push_back({"busybox sh", {bb, "sh"}}); // the board's shell
            break;
        }
    return s;
}

// Runs `script` with `shell -c`, returns its standard output.
std::string runShell(const Shell &sh, const std::string &script, int *status)
{
    int pipeFd[2];
    if (pipe(pipeFd) != 0)
        return "<pipe failed>";
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, pipeFd[1], 1);
    posix_spawn_file_actions_addclose(&fa, pipeFd[0]);
    posix_spawn_file_actions_addclose(&fa, pipeFd[1]);
    std::vector<std::string> args = sh.argv0;
    args.push_back("-c");
    args.push_back(script);
    std::vector<char *> argv;
    for (auto &a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    // A plain environment: no locale or shell settings from the caller.
    char path[] = "PATH=/usr/bin:/bin";
    char *env[] = {path, nullptr};
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), env);
    posix_spawn_file_actions_destroy(&fa);
    close(pipeFd[1]);
    std::string out;
    if (rc == 0) {
        char buf[4096];
        ssize_t n;
        while ((n = read(pipeFd[0], buf, sizeof buf)) > 0)
            out.append(buf, size_t(n));
    }
    close(pipeFd[0]);
    *status = -1;
    if (rc == 0)
        waitpid(pid, status, 0);
    return out;
}

std::string quote(const std::string &s)
{
    std::vector<char> out(ADDRCONV_QUOTED_LEN(s.size())); // exact size: ASan catches any overrun
    EXPECT_EQ(StrToChars(s.c_str(), out.data()), out.data());
    EXPECT_EQ(std::strlen(out.data()), 3 * s.size());
    return out.data();
}

// The script prints the argument count, a NUL, then each argument followed by a NUL.
std::string argsOf(const Shell &sh, const std::string &words)
{
    int status = 0;
    const std::string out =
        runShell(sh, "set -- " + words + "; printf '%s\\0' \"$#\"; for a in \"$@\"; do printf '%s\\0' \"$a\"; done", &status);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << sh.label << " status " << status;
    return out;
}

std::string expectOneArg(const std::string &arg)
{
    return std::string("1") + '\0' + arg + '\0';
}

std::vector<std::string> hostileTexts()
{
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
    };
    std::string ctl;
    for (int c = 1; c < 32; ++c)
        ctl.push_back(char(c));
    ctl.push_back('\x7f');
    t.push_back(ctl);
    std::string high;
    for (int c = 0x80; c <= 0xFF; ++c)
        high.push_back(char(c));
    t.push_back(high);
    std::string all;
    for (int c = 1; c <= 0xFF; ++c)
        all.push_back(char(c));
    t.push_back(all);
    return t;
}

TEST(ShellQuote, Examples)
{
    EXPECT_EQ(quote("a'"), "'a'\"'\"");
    EXPECT_EQ(quote("ab"), "'a''b'");
    EXPECT_EQ(quote(""), "");
    char out[1] = {'x'};
    EXPECT_STREQ(StrToChars(nullptr, out), "");
    EXPECT_EQ(StrToChars("a", nullptr), nullptr);
}

TEST(ShellQuote, HostileTextArrivesAsOneArgument)
{
    const auto shellList = shells();
    ASSERT_FALSE(shellList.empty());
    for (const auto &sh : shellList) {
        for (const auto &text : hostileTexts()) {
            const std::string q = quote(text);
            // Alone as a word, and glued to a fixed prefix as in "set SSID=%s".
            EXPECT_EQ(argsOf(sh, q), expectOneArg(text)) << sh.label << " text: " << testing::PrintToString(text);
            EXPECT_EQ(argsOf(sh, "SSID=" + q), expectOneArg("SSID=" + text))
                << sh.label << " text: " << testing::PrintToString(text);
            // Two quoted words stay two arguments.
            EXPECT_EQ(argsOf(sh, q + " " + quote("x")), std::string("2") + '\0' + text + '\0' + "x" + '\0')
                << sh.label << " text: " << testing::PrintToString(text);
        }
    }
}

TEST(ShellQuote, RandomBytesArriveIntact)
{
    std::mt19937 rng(20240517);
    std::uniform_int_distribution<int> byte(1, 255);
    std::uniform_int_distribution<int> len(1, 40);
    std::string words;
    std::string expect;
    int count = 0;
    // Many random texts in one shell run per shell: each must come back whole.
    for (int i = 0; i < 200; ++i) {
        std::string s;
        for (int n = len(rng); n > 0; --n)
            s.push_back(char(byte(rng)));
        words += quote(s) + " ";
        expect += s + '\0';
        ++count;
    }
    for (const auto &sh : shells())
        EXPECT_EQ(argsOf(sh, words), std::to_string(count) + '\0' + expect) << sh.label;
}

TEST(ShellQuote, BoundedForm)
{
    const std::string text = "a'b";
    std::vector<char> exact(ADDRCONV_QUOTED_LEN(text.size()));
    EXPECT_EQ(StrToCharsN(text.c_str(), exact.data(), exact.size()), exact.data());
    EXPECT_STREQ(exact.data(), "'a'\"'\"'b'");

    std::vector<char> small(ADDRCONV_QUOTED_LEN(text.size()) - 1, 'z');
    EXPECT_EQ(StrToCharsN(text.c_str(), small.data(), small.size()), nullptr);
    for (char c : small)
        EXPECT_EQ(c, 'z');
    char one[1] = {'z'};
    EXPECT_EQ(StrToCharsN("", one, 1), one);
    EXPECT_EQ(one[0], '\0');
    EXPECT_EQ(StrToCharsN("", one, 0), nullptr);
    EXPECT_EQ(StrToCharsN(nullptr, one, 1), nullptr);
}

} // namespace
