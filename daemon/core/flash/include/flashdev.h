/*
 * Flash access of hubcfgd: the flash character device "/dev/flash_chrdev".
 *
 * On the device the path is the flash driver's character device, reached
 * with its two requests (read 0x4001B301, write 0x8001B302). On the
 * simulated board the same path is a flash image file; it is read and
 * written at the same offsets, and a framed write lays out the frame the
 * driver would. Callers cannot tell which.
 */
#ifndef HUB_FLASHDEV_H
#define HUB_FLASHDEV_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define FLASH_DEVICE_PATH "/dev/flash_chrdev"

#define FLASH_IOCTL_READ 0x4001B301u
#define FLASH_IOCTL_WRITE 0x8001B302u

/* Write modes: raw bytes at the offset, or framed (big-endian u32 length at
 * the offset, four frame bytes, the data from offset + 8). */
#define FLASH_WRITE_RAW 0
#define FLASH_WRITE_FRAMED 1
#define FLASH_FRAME_HEAD_LEN 8

/* Records of the two driver requests. */
typedef struct {
  uint32_t offset;
  uint32_t length;
  unsigned char *buffer;
  uint32_t bufferLength;
} FLASH_READ_REQ;

typedef struct {
  uint32_t offset;
  uint32_t length;
  const unsigned char *buffer;
  uint32_t bufferLength;
  uint32_t mode;
} FLASH_WRITE_REQ;

/* Reads len bytes at offset into buf. Returns len or -1. */
int read_from_configflash(uint32_t offset, unsigned char *buf, uint32_t len);

/* Writes len bytes at offset, raw or framed (FLASH_WRITE_*). Returns len or -1. */
int write_to_configflash(uint32_t offset, const unsigned char *buf, uint32_t len, int mode);

/* Reads a framed area: the big-endian length n at offset, then min(n, room)
 * bytes from offset + 8 into buf. Returns the count or -1. */
int read_framed_from_configflash(uint32_t offset, unsigned char *buf, uint32_t room);

/* Size of the flash behind the device in bytes, 0 when unknown (driver). */
uint32_t flash_getSize(void);

/* Points the access layer at another device or image (tests, tools); NULL
 * gives back FLASH_DEVICE_PATH. */
void flash_setDevicePath(const char *path);

#ifdef __cplusplus
}
#endif

#endif /* HUB_FLASHDEV_H */
