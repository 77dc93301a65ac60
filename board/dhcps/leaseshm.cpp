// leaseshm watch FILE: keeps the System V shared memory lease table (key 47)
// in line with the DHCP server's lease file: every time the server finishes
// writing the file (it does on SIGUSR1 and periodically), the table is
// rewritten from it. Board only: the key is the device's, inside the board's
// own IPC namespace.
#include <sys/inotify.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "leaseshm.h"

namespace {

constexpr key_t kKey = 47;
constexpr size_t kSize = 0x4000;

unsigned char *attach() {
    int id = shmget(kKey, kSize, IPC_CREAT | 0600);
    if (id < 0) return nullptr;
    void *p = shmat(id, nullptr, 0);
    return p == reinterpret_cast<void *>(-1) ? nullptr : static_cast<unsigned char *>(p);
}

void update(const std::string &path) {
    std::ifstream f(path, std::ios::binary);
    if (!f) return;
    const std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    // The daemon makes the segment anew at its start: attached for each update.
    unsigned char *table = attach();
    if (table == nullptr) return;
    unsigned char tmp[leaseshm::kTableMax * leaseshm::kTableRecord];
    leaseshm::convert(bytes.data(), bytes.size(), tmp, sizeof tmp);
    std::memcpy(table, tmp, sizeof tmp);
    shmdt(table);
}

}  // namespace

int main(int argc, char **argv) {
    if (argc != 3 || std::strcmp(argv[1], "watch") != 0) {
        std::fprintf(stderr, "usage: leaseshm watch LEASEFILE\n");
        return 2;
    }
    const std::string path = argv[2];
    const size_t slash = path.rfind('/');
    const std::string dir = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    const int fd = inotify_init1(IN_CLOEXEC);
    if (fd < 0 || inotify_add_watch(fd, dir.c_str(), IN_CLOSE_WRITE | IN_MOVED_TO) < 0) {
        std::perror("leaseshm: inotify");
        return 1;
    }
    alignas(inotify_event) char buf[4096];
    for (;;) {
        const ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            return 1;
        }
        bool hit = false;
        for (ssize_t off = 0; off + static_cast<ssize_t>(sizeof(inotify_event)) <= n;) {
            const auto *ev = reinterpret_cast<const inotify_event *>(buf + off);
            if (ev->len > 0 && name == ev->name) hit = true;
            off += static_cast<ssize_t>(sizeof(inotify_event) + ev->len);
        }
        if (hit) update(path);
    }
}
