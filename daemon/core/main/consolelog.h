// Console log of hubcfgd: a debug level 0-7 changed at run time by SIGUSR1/SIGUSR2.
#pragma once

extern "C" {
extern volatile int gDebugLevel;
// Prints "[prog]text" when level <= gDebugLevel.
void hub_log(int level, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
}

void consoleLogInit(const char* progName);
// Installs the SIGUSR1/SIGUSR2 handlers; prints the "can't cacth" lines on failure.
void consoleLogInstallSignals();
// What a SIGUSR1 (+1) or SIGUSR2 (-1) does; also used by tests.
void consoleLogStep(int delta);
