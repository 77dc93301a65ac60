/*
 * The monitor of hubcfgd: a child process, forked by the configuration
 * store's start-up, that watches the reset button, drives the LED patterns
 * and stops feeding the hardware watchdog when the device must reboot.
 * Other code asks it to reboot, or to blink for uncalibrated radios, through
 * a System V message queue (key 0x12011989) that the monitor creates, open to
 * its owner only (mode 0600).
 *
 * A reboot is always the same: the watchdog is no longer fed and the
 * hardware resets the board shortly afterwards. The monitor outlives the
 * daemon: when the daemon ends, however it ends, the monitor notices at its
 * next round ("!!!hubcfgd exited") and stops the feed, so the device reboots.
 * When the monitor itself ends the GPIO driver stops feeding the watchdog.
 *
 * Runs only on the device or the simulated board (fixed queue key, GPIO
 * device).
 */
#ifndef HUB_MONITOR_H
#define HUB_MONITOR_H

#ifdef __cplusplus
extern "C" {
#endif

#define MONITOR_MSG_KEY 0x12011989
#define MONITOR_MSG_STOP_FEED 1   /* value: the requester's code; the board reboots */
#define MONITOR_MSG_NOCAL_LED 2   /* value 1: radios not calibrated, blink continuously */

#define MONITOR_UPGRADE_STATUS_FILE "/tmp/upgradeStatus"
#define MONITOR_WTP_STATUS_FILE "/tmp/wtpstatus"

/* Press rounds (500 ms apart) after which a held button resets the device. */
#define MONITOR_RESET_PRESS_ROUNDS 8

typedef struct MONITOR_MSG {
  long type;
  int value; /* text length 4 */
} MONITOR_MSG;

/* Forks the monitor; the caller returns at once. The monitor's process ID, or
 * -1 ("fork" through perror). Called once by usrconf_init after the
 * configuration was loaded: the monitor runs the factory load
 * (usrconf_load_factory_setting) in its own process on a long button press. */
int monitor_start(void);

/* The configuration reset of a long button press (the system management's
 * reset without its reboot request: the monitor reboots itself). Set before
 * monitor_start; NULL gives back usrconf_load_factory_setting. */
void monitor_setFactoryReset(int (*reset)(void));

/* Sends {type, value} to the monitor without waiting for room. 0, or -1
 * ("no correct msg queue" without queue, "msg send failed, %d" otherwise). */
int monitor_send(long type, int value);

/* Reboot request: {MONITOR_MSG_STOP_FEED, value} to the monitor. When the
 * monitor cannot be reached ("stop watchdog failed") the feed is stopped
 * here, so the device reboots all the same. 0, or -1 when neither worked. */
int monitor_requestReboot(int value);

/* Not-calibrated blinking: {MONITOR_MSG_NOCAL_LED, 1}. 0, or -1 ("dut no cal
 * led start failed"). */
int monitor_requestNoCalBlink(void);

#ifdef __cplusplus
}
#endif

#endif /* HUB_MONITOR_H */
