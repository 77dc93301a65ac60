// The local socket of the request service: a Unix-domain stream socket whose
// file permissions are its access control.
//
// It lives in /var/run: a directory only root may write to, so no other user
// can put a socket of their own in its place, before or after hubcfgd runs
// (in a world-writable /tmp anyone could, and clients would talk to it).  The
// file is made with mode 0600: only root and hubcfgd's own user can connect,
// which is no more than may reach the loopback TCP port.  Each side checks the
// other's user on top (SO_PEERCRED).
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "ucm.h"
#include "ucm_internal.h"

namespace {

std::mutex g_pathMutex;
std::string g_path = UCM_LOCAL_PATH;

// True when the directory that holds path lets nobody but root or this user
// replace entries in it: owned by one of them, and not writable by group or
// others unless sticky (then only an entry's owner can remove it).
bool dirIsSafe(const std::string& path) {
    const size_t slash = path.rfind('/');
    const std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    struct stat st{};
    if (stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
    if (st.st_uid != 0 && st.st_uid != geteuid()) return false;
    return (st.st_mode & (S_IWGRP | S_IWOTH)) == 0 || (st.st_mode & S_ISVTX) != 0;
}

}  // namespace

extern "C" void ucm_setLocalPath(const char* path) {
    std::lock_guard<std::mutex> l(g_pathMutex);
    g_path = path ? path : UCM_LOCAL_PATH;
}

int ucm_localListen(UcmLocalSocket* made) {
    std::string path;
    {
        std::lock_guard<std::mutex> l(g_pathMutex);
        path = g_path;
    }
    *made = UcmLocalSocket{};
    if (path.empty()) return -1;
    sockaddr_un sa{};
    if (path.size() >= sizeof sa.sun_path) {
        printf("[error]%s %d: local socket path \"%s\" is too long\r\n", __func__, __LINE__, path.c_str());
        return -1;
    }
    if (!dirIsSafe(path)) {
        printf("[error]%s %d: the directory of \"%s\" is open to others; no local socket\r\n", __func__, __LINE__,
               path.c_str());
        return -1;
    }
    // A stale socket (or a link someone left) goes; lstat and unlink do not
    // follow links.  Anything else at the path is not ours to remove.
    struct stat st{};
    if (lstat(path.c_str(), &st) == 0) {
        if (!S_ISSOCK(st.st_mode) && !S_ISLNK(st.st_mode)) {
            printf("[error]%s %d: \"%s\" exists and is not a socket; no local socket\r\n", __func__, __LINE__,
                   path.c_str());
            return -1;
        }
        if (unlink(path.c_str()) != 0) {
            printf("[error]%s %d: cannot remove \"%s\": %s\r\n", __func__, __LINE__, path.c_str(), strerror(errno));
            return -1;
        }
    }
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return -1;
    sa.sun_family = AF_UNIX;
    memcpy(sa.sun_path, path.c_str(), path.size() + 1);
    // Nobody can connect before listen(), so the mode is set in time.
    if (bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
        printf("[error]%s %d: cannot bind \"%s\": %s\r\n", __func__, __LINE__, path.c_str(), strerror(errno));
        close(fd);
        return -1;
    }
    if (lstat(path.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode) || chmod(path.c_str(), 0600) != 0 ||
        listen(fd, UCM_LISTEN_BACKLOG) != 0) {
        printf("[error]%s %d: cannot set up \"%s\": %s\r\n", __func__, __LINE__, path.c_str(), strerror(errno));
        close(fd);
        unlink(path.c_str());
        return -1;
    }
    made->created = true;
    made->dev = static_cast<unsigned long>(st.st_dev);
    made->ino = static_cast<unsigned long>(st.st_ino);
    memcpy(made->path, path.c_str(), path.size() + 1);
    return fd;
}

void ucm_localClose(UcmLocalSocket* made, int fd) {
    if (fd >= 0) close(fd);
    if (!made->created) return;
    struct stat st{};
    if (lstat(made->path, &st) == 0 && S_ISSOCK(st.st_mode) && static_cast<unsigned long>(st.st_dev) == made->dev &&
        static_cast<unsigned long>(st.st_ino) == made->ino)
        unlink(made->path);
    made->created = false;
}

bool ucm_localPeerAllowed(int fd) {
    ucred cred{};
    socklen_t len = sizeof cred;
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || len != sizeof cred) return false;
    return cred.uid == 0 || cred.uid == geteuid();
}
