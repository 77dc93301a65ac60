// Replacing a small file a module keeps outside the configuration store
// (account file, marker files) so that a reader sees the old content or the
// new one, never a part.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <string_view>

namespace ucm {

enum ReplaceResult { kReplaced = 0, kCannotCreate = -1, kCannotWrite = -2 };

// Writes text into a fresh file beside path (created exclusively, so nothing
// that already lies there is followed) with the given mode and renames it
// over path; a symbolic link at path is replaced, not followed. durable: the
// file and its directory entry are synced, so a power cut leaves the old
// file or the new one too.
inline ReplaceResult replaceFile(const std::string &path, std::string_view text, mode_t mode, bool durable) {
    std::string tmp = path + ".XXXXXX";
    const int fd = mkostemp(tmp.data(), O_CLOEXEC);
    if (fd < 0) return kCannotCreate;
    bool ok = fchmod(fd, mode) == 0;
    for (const char *p = text.data(), *end = p + text.size(); ok && p < end;) {
        const ssize_t w = write(fd, p, static_cast<size_t>(end - p));
        if (w < 0 && errno != EINTR) ok = false;
        if (w > 0) p += w;
    }
    if (ok && durable) ok = fsync(fd) == 0;
    ok = close(fd) == 0 && ok;
    if (!ok || rename(tmp.c_str(), path.c_str()) != 0) {
        unlink(tmp.c_str());
        return kCannotWrite;
    }
    if (durable) {
        const size_t slash = path.rfind('/');
        const std::string dir = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
        const int dfd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (dfd >= 0) {
            fsync(dfd);
            close(dfd);
        }
    }
    return kReplaced;
}

}  // namespace ucm
