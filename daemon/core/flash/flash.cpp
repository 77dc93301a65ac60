// Flash access over the flash character device or, on the simulated board,
// over a flash image file at the same path.
#include "flashdev.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>
#include <mutex>
#include <string>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// gPathLock guards gPath, because flash_setDevicePath can replace the path while another thread is
// building a FlashHandle.
std::mutex gPathLock;
std::string gPath = FLASH_DEVICE_PATH;

// Returns a copy taken under the lock, so a handle works with one stable path even if the path is
// changed right after.
std::string devicePath() {
  std::lock_guard<std::mutex> lock(gPathLock);
  return gPath;
}

// One open of the device or image for one call; closed on scope exit.
class FlashHandle {
 public:
  // stat decides the kind of handle. A character device is opened read-only and marked as a
  // device, and its size stays 0. A regular file is opened read-write only for writes, and its
  // size is recorded once, here. A failed stat, a failed open or any other file type leaves fd_ at
  // -1, so ok() is false.
  FlashHandle(bool forWrite) {
    const std::string path = devicePath();
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return;
    if (S_ISCHR(st.st_mode)) {
      // The driver takes both requests on a read-only descriptor.
      fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
      isDevice_ = true;
    } else if (S_ISREG(st.st_mode)) {
      fd_ = ::open(path.c_str(), (forWrite ? O_RDWR : O_RDONLY) | O_CLOEXEC);
      size_ = static_cast<uint64_t>(st.st_size);
    }
  }
  ~FlashHandle() {
    if (fd_ >= 0) ::close(fd_);
  }
  FlashHandle(const FlashHandle &) = delete;
  FlashHandle &operator=(const FlashHandle &) = delete;

  bool ok() const { return fd_ >= 0; }
  bool isDevice() const { return isDevice_; }
  int fd() const { return fd_; }
  // An image transfer must lie inside the image: flash does not grow.
  bool inImage(uint64_t offset, uint64_t len) const { return offset <= size_ && len <= size_ - offset; }
  uint64_t size() const { return size_; }

 private:
  int fd_ = -1;
  bool isDevice_ = false;
  uint64_t size_ = 0;
};

// Repeats io (pread or pwrite) until all len bytes have moved. false with
// errno set; a transfer that moves nothing fails with EIO. The device's off_t
// may be 32 bits wide: a range that it cannot express fails with EOVERFLOW.
template <typename Byte, typename Io>
bool transferAll(Io io, int fd, Byte *buf, size_t len, uint64_t start) {
  // The test is written as len > max - start, not start + len > max, so the sum itself cannot
  // overflow. With a 32-bit off_t (max 2147483647), start 2147483640 and len 16 fails here, since
  // 16 > 7.
  if (start > static_cast<uint64_t>(std::numeric_limits<off_t>::max()) ||
      len > static_cast<uint64_t>(std::numeric_limits<off_t>::max()) - start) {
    errno = EOVERFLOW;
    return false;
  }
  auto offset = static_cast<off_t>(start);
  while (len > 0) {
    const ssize_t n = io(fd, buf, len, offset);
    // EINTR retries the same call. Any other error returns with the errno that pread or pwrite
    // left.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = EIO;
      return false;
    }
    // Advancing all three values lets a short transfer continue where it stopped. If 100 bytes are
    // asked and 60 move, the next call asks for 40 bytes at offset + 60.
    buf += n;
    len -= static_cast<size_t>(n);
    offset += n;
  }
  return true;
}

bool preadAll(int fd, unsigned char *buf, size_t len, uint64_t offset) {
  return transferAll(::pread, fd, buf, len, offset);
}

bool pwriteAll(int fd, const unsigned char *buf, size_t len, uint64_t offset) {
  return transferAll(::pwrite, fd, buf, len, offset);
}

void reportIoctl(const char *fn) {
  // errno is saved first so that printf cannot change the error that strerror reports.
  const int err = errno;
  std::printf("%s: ioctl failed: %s\n", fn, std::strerror(err));
}

int imageRead(const FlashHandle &h, uint32_t offset, unsigned char *buf, uint32_t len) {
  // inImage subtracts only after it has checked offset <= size, so the subtraction cannot wrap.
  // For a 4096-byte image, offset 4000 with len 96 passes, and len 97 fails with EINVAL.
  if (!h.inImage(offset, len)) {
    errno = EINVAL;
    return -1;
  }
  return preadAll(h.fd(), buf, len, offset) ? 0 : -1;
}

int imageWrite(const FlashHandle &h, uint32_t offset, const unsigned char *buf, uint32_t len, int mode) {
  // Framed: the frame the driver writes in front of the data.
  const uint32_t headLen = mode == FLASH_WRITE_FRAMED ? FLASH_FRAME_HEAD_LEN : 0;
  // The length includes the frame head and is widened to 64 bits, so a len near UINT32_MAX plus 8
  // cannot wrap.
  if (!h.inImage(offset, uint64_t{len} + headLen)) {
    errno = EINVAL;
    return -1;
  }
  if (headLen != 0) {
    // The head is the big-endian length followed by four zero bytes. For len 300 it is 00 00 01 2C
    // 00 00 00 00. It is written before the data, so it is already in place if the data write
    // fails.
    const unsigned char head[FLASH_FRAME_HEAD_LEN] = {
        static_cast<unsigned char>(len >> 24), static_cast<unsigned char>(len >> 16),
        static_cast<unsigned char>(len >> 8), static_cast<unsigned char>(len), 0, 0, 0, 0};
    if (!pwriteAll(h.fd(), head, sizeof head, offset)) return -1;
  }
  // The offset is widened so that offset + 8 cannot wrap near the top of the 32-bit range.
  return pwriteAll(h.fd(), buf, len, uint64_t{offset} + headLen) ? 0 : -1;
}

}  // namespace

extern "C" void flash_setDevicePath(const char *path) {
  std::lock_guard<std::mutex> lock(gPathLock);
  // nullptr restores the default path. Handles opened later use the new path; a handle that is
  // already open keeps its descriptor.
  gPath = path != nullptr ? path : FLASH_DEVICE_PATH;
}

extern "C" uint32_t flash_getSize(void) {
  FlashHandle h(false);
  // 0 covers both a failed open and the driver, so 0 means the size is unknown. An image larger
  // than 4 GiB reports UINT32_MAX.
  if (!h.ok() || h.isDevice()) return 0;
  return h.size() > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(h.size());
}

extern "C" int read_from_configflash(uint32_t offset, unsigned char *buf, uint32_t len) {
  // len is limited to INT32_MAX because the byte count is returned as an int. A null buf is
  // accepted only when len is 0.
  if ((buf == nullptr && len > 0) || len > INT32_MAX) return -1;
  FlashHandle h(false);
  if (!h.ok()) {
    std::printf("read_from_configflash: open device failed\n");
    return -1;
  }
  int rc;
  if (h.isDevice()) {
    // Both the length and the buffer length are set to len, and the driver is given the caller's
    // buffer directly.
    FLASH_READ_REQ req{offset, len, buf, len};
    rc = ::ioctl(h.fd(), FLASH_IOCTL_READ, &req);
  } else {
    rc = imageRead(h, offset, buf, len);
  }
  if (rc < 0) {
    reportIoctl("read_from_configflash");
    return -1;
  }
  // Both paths either move every byte or fail, so success always returns the requested length.
  return static_cast<int>(len);
}

extern "C" int write_to_configflash(uint32_t offset, const unsigned char *buf, uint32_t len, int mode) {
  if ((buf == nullptr && len > 0) || len > INT32_MAX) return -1;
  // Modes are checked before the open, so the uint32_t cast below only ever sees 0 or 1.
  if (mode != FLASH_WRITE_RAW && mode != FLASH_WRITE_FRAMED) return -1;
  // forWrite needs write permission on an image file. A device is still opened read-only.
  FlashHandle h(true);
  if (!h.ok()) {
    std::printf("write_to_configflash: open device failed\n");
    return -1;
  }
  int rc;
  if (h.isDevice()) {
    FLASH_WRITE_REQ req{offset, len, buf, len, static_cast<uint32_t>(mode)};
    rc = ::ioctl(h.fd(), FLASH_IOCTL_WRITE, &req);
  } else {
    rc = imageWrite(h, offset, buf, len, mode);
  }
  if (rc < 0) {
    reportIoctl("write_to_configflash");
    return -1;
  }
  return static_cast<int>(len);
}

extern "C" int read_framed_from_configflash(uint32_t offset, unsigned char *buf, uint32_t room) {
  unsigned char word[4];
  // Only the four length bytes of the eight-byte head are read. The four frame bytes after them
  // are skipped.
  if (read_from_configflash(offset, word, sizeof word) < 0) return -1;
  const uint32_t n = (uint32_t{word[0]} << 24) | (uint32_t{word[1]} << 16) | (uint32_t{word[2]} << 8) | word[3];
  // The count is clamped to room. A head saying 1000 with room 256 reads 256 bytes from offset + 8
  // and returns 256.
  const uint32_t count = n < room ? n : room;
  if (offset > UINT32_MAX - FLASH_FRAME_HEAD_LEN) return -1;
  // An empty frame or a room of 0 returns before the second read, so buf may then be null.
  if (count == 0) return 0;
  if (read_from_configflash(offset + FLASH_FRAME_HEAD_LEN, buf, count) < 0) return -1;
  return static_cast<int>(count);
}
