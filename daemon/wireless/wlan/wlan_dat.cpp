// The driver's dat files: one KEY=VALUE line per key. A key that is present
// is replaced through the command service ("sed -i"), so the edit runs after
// the driver commands issued before it; a missing key is appended at once.
// User text reaches the shell only through the per-character quoting, with
// the characters special to the substitution escaped first; the file holds
// the plain value.
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "addrconv.h"
#include "cmdmsg.h"
#include "wlan.h"
#include "wlan_internal.h"

namespace {

// Held while wlanSetRootDir rewrites gRoot and gPaths.
std::mutex gRootLock;
std::string gRoot;
std::string gPaths[4];  // working 0, working 1, master 0, master 1

void buildPaths() {
    // With an empty root, radio 0's working file is "/tmp/wireless/mt0/mt0.dat".
    gPaths[0] = gRoot + "/tmp/wireless/mt0/mt0.dat";
    gPaths[1] = gRoot + "/tmp/wireless/mt1/mt1.dat";
    gPaths[2] = gRoot + "/etc/wireless/mt0/mt0.dat";
    gPaths[3] = gRoot + "/etc/wireless/mt1/mt1.dat";
}

// Runs buildPaths during static initialisation, so the paths exist before any wlanSetRootDir call.
const bool gPathsBuilt = (buildPaths(), true);

bool validKey(std::string_view key) {
    // Allows 1 to WLAN_DAT_KEY_MAX letters, digits and underscores, so a key can go unescaped into
    // the sed pattern and serve as a file name under .value.
    if (key.empty() || key.size() > WLAN_DAT_KEY_MAX) return false;
    for (char c : key)
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_')) return false;
    return true;
}

// A dat line cannot hold a line break.
bool validValue(std::string_view v) {
    return v.find('\n') == std::string_view::npos && v.find('\r') == std::string_view::npos &&
           v.find('\0') == std::string_view::npos;
}

enum class Scan { Found, Missing, Error };

// Looks for the line "KEY=..." and returns its value.
Scan findKey(const char *path, std::string_view key, std::string *value) {
    FILE *f = std::fopen(path, "r");
    if (f == nullptr) {
        WLAN_ERR("Can't open file %s", path);
        std::printf("\n");
        return Scan::Error;
    }
    std::string line;
    Scan result = Scan::Missing;
    bool tooLong = false;
    for (;;) {
        line.clear();
        int c;
        while ((c = std::fgetc(f)) != EOF && c != '\n') {
            // A line may hold WLAN_DAT_LINE_MAX characters; one more makes the scan an Error, so a
            // file whose lines cannot be read whole is never edited.
            if (line.size() >= WLAN_DAT_LINE_MAX) {
                tooLong = true;
                break;
            }
            line.push_back(static_cast<char>(c));
        }
        if (tooLong) break;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const size_t eq = line.find('=');
        if (eq != std::string::npos && std::string_view(line).substr(0, eq) == key) {
            *value = line.substr(eq + 1);
            result = Scan::Found;
            break;
        }
        // A last line without a newline is still checked before the loop stops.
        if (c == EOF) break;
    }
    std::fclose(f);
    if (tooLong) {
        WLAN_ERR("%s has a line over %d characters, not changed\n", path, WLAN_DAT_LINE_MAX);
        return Scan::Error;
    }
    return result;
}

// value with "/", "&" and "\" escaped for the replacement of a substitution,
// then shell-quoted character by character.
std::string sedQuoted(std::string_view value) {
    std::string esc;
    for (char c : value) {
        if (c == '/' || c == '&' || c == '\\') esc.push_back('\\');
        esc.push_back(c);
    }
    // Sized by ADDRCONV_QUOTED_LEN for the escaped length, then trimmed at the first NUL.
    std::string out(ADDRCONV_QUOTED_LEN(esc.size()), '\0');
    StrToCharsN(esc.c_str(), out.data(), out.size());
    out.resize(std::strlen(out.c_str()));
    return out;
}

int appendLine(const char *path, const std::string &line) {
    // "a+" allows reading the last byte, while every write still goes to the end.
    FILE *f = std::fopen(path, "a+");
    if (f == nullptr) {
        WLAN_ERR("Can't open file %s", path);
        std::printf("\n");
        return -1;
    }
    bool needNewline = false;
    // A non-empty file that does not end in a newline gets one first so the new line is not joined
    // to the last; on an empty file fseek fails and none is added.
    if (std::fseek(f, -1, SEEK_END) == 0) needNewline = std::fgetc(f) != '\n';
    std::fseek(f, 0, SEEK_END);
    int rc = 0;
    if (needNewline && std::fputc('\n', f) == EOF) rc = -1;
    if (std::fputs(line.c_str(), f) == EOF || std::fputc('\n', f) == EOF) rc = -1;
    if (std::fclose(f) != 0) rc = -1;
    return rc;
}

// Replacement of the KEY line through the command service. The substitution
// fits one command message for ordinary values; a longer one takes its text
// from a file beside the dat file (written now, read when the command runs).
int replaceLine(const char *path, int radio, std::string_view key, std::string_view value) {
    const std::string k(key);
    const std::string q = sedQuoted(value);
    char cmd[CMD_MSG_TEXT_LEN + 1];
    const int n = std::snprintf(cmd, sizeof cmd, "sed -i 's/^%s=.*/%s='%s'/g' %s", k.c_str(), k.c_str(), q.c_str(), path);
    // The command must have a positive length below CMD_MSG_TEXT_LEN; a longer or truncated one
    // takes the file route below.
    if (n > 0 && n < CMD_MSG_TEXT_LEN) return cmdMsg("%s", cmd);

    // The .value directory sits beside the radio's working dat file; mkdir's result is not
    // checked, and a missing directory makes the fopen below fail.
    std::string dir = wlanDatPath(radio);
    dir.resize(dir.rfind('/'));
    dir += "/.value";
    mkdir(dir.c_str(), 0755);
    const std::string file = dir + "/" + k;
    FILE *f = std::fopen(file.c_str(), "w");
    if (f == nullptr) {
        WLAN_ERR("Can't open file %s", file.c_str());
        std::printf("\n");
        return -1;
    }
    // The file holds the plain value without escaping, because sed's r reads it verbatim.
    const std::string line = k + "=" + std::string(value) + "\n";
    const bool ok = std::fwrite(line.data(), 1, line.size(), f) == line.size();
    if (std::fclose(f) != 0 || !ok) return -1;
    // r queues the file's text for output at the end of the cycle and d does not cancel it, so
    // each KEY= line is swapped for the file's line.
    return cmdMsg("sed -i -e '/^%s=/r %s' -e '/^%s=/d' %s", k.c_str(), file.c_str(), k.c_str(), path);
}

int updateLine(std::string_view key, std::string_view value, int radio) {
    if (!wlan::validRadio(radio)) {
        WLAN_ERR("Invalid radioIdx %d\n", radio);
        return -1;
    }
    if (!validKey(key)) {
        WLAN_ERR("Invalid key %.*s\n", static_cast<int>(key.size() > 40 ? 40 : key.size()), key.data());
        return -1;
    }
    // The whole line, key plus '=' plus value, must fit WLAN_DAT_LINE_MAX so findKey can read it
    // back; a 10-character key allows a value of WLAN_DAT_LINE_MAX-11 characters.
    if (!validValue(value) || key.size() + 1 + value.size() > WLAN_DAT_LINE_MAX) {
        WLAN_ERR("Invalid value for %.*s\n", static_cast<int>(key.size()), key.data());
        return -1;
    }
    const char *path = wlanDatPath(radio);
    std::string old;
    // Found replaces, Missing appends, and Error writes nothing.
    switch (findKey(path, key, &old)) {
    case Scan::Error:
        return -1;
    case Scan::Found:
        return replaceLine(path, radio, key, value);
    case Scan::Missing:
        break;
    }
    return appendLine(path, std::string(key) + "=" + std::string(value));
}

// The text of a value: text when given, else number in decimal.
bool valueText(const char *text, int number, std::string *out) {
    // Text wins over number when both are given; a null text with number 36 gives "36", and with
    // WLAN_NO_NUMBER gives no value.
    if (text != nullptr) {
        *out = text;
        return true;
    }
    if (number == WLAN_NO_NUMBER) return false;
    *out = std::to_string(number);
    return true;
}

// The checks every update by key and value starts with: a key, and a value
// as text or number.  Messages name the update that was called.
bool keyAndValue(const char *func, const char *key, const char *text, int number, std::string *out,
                 const char *emptyMsg) {
    if (key == nullptr) {
        std::printf("[UCL_WLAN_ERROR]%s %d: pKey is NULL\n", func, __LINE__);
        return false;
    }
    if (!valueText(text, number, out)) {
        std::printf("[UCL_WLAN_ERROR]%s %d: %s\n", func, __LINE__, emptyMsg);
        return false;
    }
    return true;
}

}  // namespace

extern "C" {

void wlanSetRootDir(const char *dir) {
    std::lock_guard<std::mutex> g(gRootLock);
    // Trailing slashes are trimmed, so "/mnt/" and "/mnt" give the same paths; a null dir gives an
    // empty root.
    gRoot = dir != nullptr ? dir : "";
    while (!gRoot.empty() && gRoot.back() == '/') gRoot.pop_back();
    buildPaths();
}

const char *wlanRootDir(void) { return gRoot.c_str(); }

const char *wlanDatPath(int radio) {
    (void)gPathsBuilt;
    // Radio 0 maps to mt0 and every other index maps to mt1.
    return gPaths[radio == 0 ? 0 : 1].c_str();
}

const char *wlanDatMasterPath(int radio) { return gPaths[radio == 0 ? 2 : 3].c_str(); }

int wlanUpdateDatByKey(const char *key, const char *value, int radio) {
    // Takes text only; there is no number form.
    if (key == nullptr || value == nullptr) {
        WLAN_ERR("pKey is NULL");
        std::printf("\n");
        return -1;
    }
    return updateLine(key, value, radio);
}

int wlanUpdateCfg2Dat(const char *key, const char *text, int number, int radio) {
    std::string v;
    if (!keyAndValue(__func__, key, text, number, &v, "empty value!")) return -1;
    return updateLine(key, v, radio);
}

int wlanUpdateCfg2DatWithIdx(const char *key, int index, const char *text, int number, int radio) {
    if (key == nullptr) {
        WLAN_ERR("pKey is NULL");
        std::printf("\n");
        return -1;
    }
    if (std::strlen(key) > WLAN_DAT_KEY_MAX) {
        WLAN_ERR("Invalid key %.40s\n", key);
        return -1;
    }
    // "Key" with index 1 becomes "Key1"; updateLine checks the full name again with validKey.
    const std::string k = std::string(key) + std::to_string(index);
    return wlanUpdateCfg2Dat(k.c_str(), text, number, radio);
}

int wlanUpdateVapCfg2Dat(const char *key, int apIdx, const char *text, int number, int radio) {
    std::string v;
    if (!keyAndValue(__func__, key, text, number, &v, "empty value!")) return -1;
    const int vaps = wlan::vapNum();
    // A ';' would split the field and a longer value would break the field limit, so both are
    // refused before the line is read.
    if (apIdx < 0 || apIdx >= vaps || v.size() > WLAN_DAT_FIELD_MAX || v.find(';') != std::string::npos) {
        WLAN_ERR("Invalid field %d of %s\n", apIdx, key);
        return -1;
    }
    if (!wlan::validRadio(radio)) {
        WLAN_ERR("Invalid radioIdx %d\n", radio);
        return -1;
    }
    if (!validKey(key)) {
        WLAN_ERR("Invalid key %.40s\n", key);
        return -1;
    }
    std::vector<std::string> fields(static_cast<size_t>(vaps));
    fields[static_cast<size_t>(apIdx)] = v;
    std::string old;
    const Scan s = findKey(wlanDatPath(radio), key, &old);
    if (s == Scan::Error) return -1;
    // With 4 VAPs, old "a;b", apIdx 2 and value "x", fields become a, b, x and an empty one,
    // giving "a;b;x;"; fields beyond the VAP count are dropped, and each kept field is cut to
    // WLAN_DAT_FIELD_MAX.
    if (s == Scan::Found) {
        size_t start = 0;
        for (int i = 0; i < vaps && start <= old.size(); ++i) {
            size_t end = old.find(';', start);
            if (end == std::string::npos) end = old.size();
            if (i != apIdx) fields[static_cast<size_t>(i)] = old.substr(start, std::min<size_t>(end - start, WLAN_DAT_FIELD_MAX));
            start = end + 1;
        }
    }
    std::string joined;
    for (int i = 0; i < vaps; ++i) {
        if (i > 0) joined += ';';
        joined += fields[static_cast<size_t>(i)];
    }
    return updateLine(key, joined, radio);
}

int wlanUpdateCfg2AllVap(const char *key, const char *text, int number, int radio) {
    std::string v;
    if (!keyAndValue(__func__, key, text, number, &v, "Value is EMPTY")) return -1;
    if (v.size() > WLAN_DAT_FIELD_MAX || v.find(';') != std::string::npos) {
        WLAN_ERR("Invalid field value for %.40s\n", key);
        return -1;
    }
    std::string joined;
    // With 3 VAPs and "1" the line becomes "1;1;1", replacing any existing line whole.
    for (int i = 0; i < wlan::vapNum(); ++i) {
        if (i > 0) joined += ';';
        joined += v;
    }
    return updateLine(key, joined, radio);
}

int wlanReadDatValue(const char *key, int radio, char *buf, size_t len) {
    if (key == nullptr || buf == nullptr || len == 0 || !wlan::validRadio(radio)) return -1;
    std::string v;
    // Reads only the working file; the value is cut to len-1 characters, and a missing key or
    // unreadable file gives -1 with buf untouched.
    if (findKey(wlanDatPath(radio), key, &v) != Scan::Found) return -1;
    std::snprintf(buf, len, "%s", v.c_str());
    return 0;
}

}  // extern "C"
