// What start-up and the one-shot options ask of the other subsystems.
#pragma once

#include <cstddef>

#include "ucl_op.h"

// Formats a command (at most 1,023 characters) and runs it with the shell, waiting for it.
int hub_runFormatted(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

const UCL_MOD_REGISTRAR* hub_moduleRegistrarList();
int hub_moduleRegistrarCount();

void hub_setProgName(const char* name);
const char* hub_progName();

void hub_webIpcStart();
void hub_cmdWorkerStart();
void hub_cfgStoreInit(bool reset);
int hub_cfgIsFactory();
void hub_smartDhcpStart();
// Asks the monitor to stop feeding the watchdog (the board resets).
int hub_requestReboot(int value);
// The sealed configuration blob as stored; its length, or -1.
int hub_fetchConfigBlob(unsigned char* buf, size_t room);
// Sets (value != 0) or clears bit (bit - 1) of the stored configuration's flag word.
int hub_setConfigFlagBit(int bit, int value);
// Writes a verified firmware image (the firmware proper); 0 or -1.
int hub_writeFirmware(const unsigned char* image, size_t len);
