/*
 * GPIO access of hubcfgd: the system LED, the reset button, the mode pin and
 * the hardware watchdog behind "/dev/ox_gpio_chrdev".
 *
 * On the device the path is the GPIO driver's character device and every
 * request is one ioctl. On the simulated board the path is a socket served by
 * the board's GPIO simulator, which answers the same requests; callers cannot
 * tell which.
 *
 * The device is opened once, read-only, and kept open; a failed open is
 * retried at the next use. A process forked after the open gets its own
 * connection to the simulator at its first request.
 */
#ifndef HUB_GPIO_H
#define HUB_GPIO_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define GPIO_DEVICE_PATH "/dev/ox_gpio_chrdev"

#define GPIO_IOCTL_SET_LED 0x8004B203u    /* argument: level */
#define GPIO_IOCTL_GET_LED 0x4004B202u    /* int out */
#define GPIO_IOCTL_GET_RESET 0x4004B201u  /* int out */
#define GPIO_IOCTL_GET_MODE 0x8004B208u   /* int out: non-zero = controller-managed (fit) */
#define GPIO_IOCTL_WDT_START 0x8004B217u  /* argument 0 */
#define GPIO_IOCTL_WDT_STOP 0x8004B207u   /* argument 0: stop feeding, the board resets */

/* Wire records of the simulated device (a SOCK_SEQPACKET socket). */
typedef struct GPIO_SIM_REQ {
  uint32_t request;
  int32_t arg; /* the value of value-argument requests */
} GPIO_SIM_REQ;

typedef struct GPIO_SIM_REPLY {
  int32_t rc;    /* ioctl result: 0 or -1 */
  int32_t err;   /* errno when rc is -1 */
  int32_t value; /* the int out of reading requests */
} GPIO_SIM_REPLY;

/* 1 for the requests that fill an int out. */
int gpio_requestReadsValue(uint32_t request);

/* GPIO assignment from the product information (kept once loaded). */
typedef struct GPIO_ASSIGN {
  int ledBit, ledOn;
  int resetBit, resetOn;
  int modeBit, modeFit;
  int wdEnBit, wdOn, wdClkBit, wdFeedBit;
  int loaded;
} GPIO_ASSIGN;

/* Once: reads the ten values from the product information. 0. */
int gpio_loadAssignment(void);
const GPIO_ASSIGN *gpio_getAssignment(void);
/* Prints the assignment ("led: %d, on: %d" ...), loading it first. */
void gpio_showAssignment(void);

/* Opens the device unless open. 0 or -1 ("...open device ox_gpio_chrdev failed"). */
int gpio_open(void);
/* One device request with a value argument, or filling *out for reading
 * requests. The ioctl result (0), or -1 (no device, failed request). */
int gpio_request(uint32_t request, int arg, int *out);

int gpio_ledOn(void);
int gpio_ledOff(void);
/* 1 when the LED level equals the on-level; without device the level is taken
 * to be the opposite of the on-level (0). */
int gpio_ledIsOn(void);
/* The mode pin value: non-zero = controller-managed (fit); 0 without device. */
int gpio_getMode(void);
/* Reads the reset button level into *level. 0 or -1. */
int gpio_readReset(int *level);
/* 1 when the button is pressed (its level equals the pressed level), 0 when
 * not, -1 when it cannot be read. */
int gpio_resetPressed(void);
/* Request 0x8004B217 (watchdog start / first half of stopping the feed). */
int gpio_watchdogStart(void);
/* Stop feeding now: 0x8004B217, 100 ms, 0x8004B207. */
int gpio_stopFeedNow(void);
/* Start-up greeting: load the assignment, open the device, four rounds of
 * LED off, 250 ms, LED on, 250 ms between rounds. */
void gpio_greeting(void);

/* Closes the device (the monitor closes it when the button cannot be read). */
void gpio_close(void);
/* Tests: another device path (NULL: the default). Closes the device. */
void gpio_setDevicePath(const char *path);

#ifdef __cplusplus
}
#endif

#endif /* HUB_GPIO_H */
