// Firmware upgrade images built from a flash layout description (the layout
// language of mkflash, layout.h): the partitions, their data, the software
// version text and the support list of the products the image is for.
//
// The image carries the device head ("oxHead", with the version text and the
// partition records) and the partition index ("partition-table") always, and
// the data of the partitions the description gives data for (text, file,
// fill), except the ones an upgrade never replaces: the boot loader, factory
// records, calibration, configuration and log ("factoryBoot", "factoryInfo",
// "art", "rootfs_data", "log"). A list of names replaces that choice.
// Raw partitions are carried without their trailing erased (0xFF) bytes,
// framed ones as their frame (length, frame bytes, data).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "layout.h"

namespace mkimage {

struct Block {
  std::string name;
  std::vector<unsigned char> data;
};

// The partitions an image of the layout carries, with their bytes as they
// stand in the layout's flash image (partition-table and oxHead included).
// only: names to carry instead of the default choice (empty: the default).
// Throws mkflash::LayoutError.
std::vector<Block> carriedBlocks(const mkflash::Layout &L, const std::vector<std::string> &only);

// The debug-mode image ("/tmp/upgrade.bin"), sealed with the image key.
// Throws mkflash::LayoutError when it would be outside the image length range.
std::vector<unsigned char> debugImage(const mkflash::Layout &L, const std::vector<std::string> &only);

// The web image ("/tmp/httpUploadFile.bin").
std::vector<unsigned char> webImage(const mkflash::Layout &L, const std::vector<std::string> &only);

// Seals a debug-mode image in place: the image key in the digest field, the
// keyed MD5 over bytes 4 .. end, the digest over the key.
void sealDebugImage(std::vector<unsigned char> &image);

}  // namespace mkimage
