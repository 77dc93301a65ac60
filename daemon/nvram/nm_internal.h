// Internals shared by the partition manager and the factory records.
#ifndef HUB_NVRAM_INTERNAL_H
#define HUB_NVRAM_INTERNAL_H

#include <cstdio>

#define NM_ERROR(fmt, ...) std::printf("[NM_Error](%s) %05d: " fmt, __func__, __LINE__, ##__VA_ARGS__)

namespace nvram {

// Holds the manager's lock for one scope.
class LockGuard {
 public:
  LockGuard();
  ~LockGuard();
  LockGuard(const LockGuard &) = delete;
  LockGuard &operator=(const LockGuard &) = delete;
  bool held() const { return held_; }

 private:
  bool held_;
};

}  // namespace nvram

#endif
