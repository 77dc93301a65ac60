// Captures what the kernel-independent module code prints.
#pragma once
#include <string>
#include <vector>

namespace klog {
std::vector<std::string>& lines();
void clear();
// Number of captured lines that begin with `prefix`.
size_t count(const std::string& prefix);
}  // namespace klog
