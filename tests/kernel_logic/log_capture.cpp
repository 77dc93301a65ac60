/*
 * Collects every line printed through brsec_log into one process-wide vector, which tests clear,
 * count by prefix and index.
 */
#include "log_capture.h"

#include <cstdarg>
#include <cstdio>

#include "common/brsec_plain.h"

namespace klog {
std::vector<std::string>& lines() {
  static std::vector<std::string> l;
  return l;
}
void clear() { lines().clear(); }
size_t count(const std::string& prefix) {
  size_t n = 0;
  for (const auto& l : lines())
    if (l.rfind(prefix, 0) == 0) n++;
  return n;
}
}  // namespace klog

extern "C" void brsec_log(const char* fmt, ...) {
  char buf[512];
  va_list ap;
  va_start(ap, fmt);
  // vsnprintf cuts off output past 511 characters.
  std::vsnprintf(buf, sizeof(buf), fmt, ap);
  va_end(ap);
  klog::lines().emplace_back(buf);
}
