// mkimage: builds a firmware upgrade image from a layout description.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "image.h"

namespace {

// Printed to standard output for -h and to standard error with status 2 on usage errors.
const char kUsage[] =
    "usage: mkimage [--web] [-o IMAGE] [-p PTN[,PTN...]] DESCRIPTION\n"
    "\n"
    "Builds a firmware upgrade image from DESCRIPTION, a flash layout in the\n"
    "language of mkflash (partitions, their data as text, file or fill, the\n"
    "firmware ID, description and software version, the support-list text with\n"
    "one \"MODEL:VERSION\" line per product the image is for, and\n"
    "\"partition-index partition-table\").\n"
    "\n"
    "  (default)   debug-mode image for \"hubcfgd -u\" (copy it to /tmp/upgrade.bin\n"
    "              on the board), sealed with the build's image key\n"
    "  --web       web image (the upload file /tmp/httpUploadFile.bin)\n"
    "  -o IMAGE    output file (default upgrade.bin)\n"
    "  -p LIST     partitions to carry besides partition-table and oxHead\n"
    "              (default: every partition the description gives data for,\n"
    "              except factoryBoot, factoryInfo, art, rootfs_data and log)\n"
    "\n"
    "The image always carries the device head (oxHead, with the software version\n"
    "and the partition records) and the partition index (partition-table).\n";

[[noreturn]] void usage(int status) {
  std::fputs(kUsage, status == 0 ? stdout : stderr);
  std::exit(status);
}

// Splits at commas and drops empty pieces: "a,,b," gives {"a", "b"} and "" gives an empty list.
std::vector<std::string> splitList(const std::string &s) {
  std::vector<std::string> out;
  size_t at = 0;
  while (at <= s.size()) {
    const size_t comma = s.find(',', at);
    const std::string w = s.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
    if (!w.empty()) out.push_back(w);
    if (comma == std::string::npos) break;
    at = comma + 1;
  }
  return out;
}

}  // namespace

int main(int argc, char **argv) {
  std::string out = "upgrade.bin", description;
  bool web = false;
  std::vector<std::string> only;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    // -h wins as soon as it is seen, before any later argument is checked.
    if (a == "-h" || a == "--help") usage(0);
    if (a == "--web") {
      web = true;
    } else if (a == "-o" || a == "-p") {
      if (i + 1 >= argc) usage(2);
      if (a == "-o")
        out = argv[++i];
      else
        for (const auto &n : splitList(argv[++i])) only.push_back(n);
    } else if (!a.empty() && a[0] == '-') {
      std::fprintf(stderr, "mkimage: unknown option %s\n", a.c_str());
      usage(2);
    } else if (description.empty()) {
      description = a;
    } else {
      usage(2);
    }
  }
  if (description.empty()) usage(2);
  std::vector<unsigned char> image;
  try {
    // Any LayoutError from reading the description or building either image ends the run with
    // status 1 and nothing written.
    mkflash::Layout L;
    mkflash::readLayout(description, L);
    image = web ? mkimage::webImage(L, only) : mkimage::debugImage(L, only);
  } catch (const mkflash::LayoutError &e) {
    std::fprintf(stderr, "mkimage: %s\n", e.what());
    return 1;
  }
  // The image is written to OUT.tmp and renamed over OUT, so OUT is replaced only by a complete
  // image.
  const std::string tmp = out + ".tmp";
  {
    std::ofstream f(tmp, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char *>(image.data()), static_cast<std::streamsize>(image.size()));
    // A file that could not be opened also shows up here, because write leaves the stream failed.
    if (!f) {
      std::fprintf(stderr, "mkimage: %s: cannot write\n", out.c_str());
      return 1;
    }
  }
  if (std::rename(tmp.c_str(), out.c_str()) != 0) {
    std::fprintf(stderr, "mkimage: %s: cannot write: %s\n", out.c_str(), std::strerror(errno));
    return 1;
  }
  // The size reported is the whole image, head included.
  std::printf("%s: %s image, %zu bytes\n", out.c_str(), web ? "web" : "debug-mode", image.size());
  return 0;
}
