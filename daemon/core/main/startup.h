// Start-up sequence of the configuration daemon and the one-shot options.
#pragma once

// Runs the daemon (progName: argv[0], the console log prefix): the start-up steps
// in order, then the request loop (does not return
// unless the loop cannot start).
int hubStartDaemon(bool reset, const char* progName);

// The op IDs of the running daemon's registry, one "0x%08X" a line, written
// at start-up for tools such as opcall --list.
#define HUB_OP_LIST_FILE "/tmp/hubcfgd.ops"

// Kill list of -k.
void hubKillList();

// One-shot options: each returns the process exit status.
int hubUpgradeFromFile(const char* path);
int hubBackupConfig(const char* path);
int hubShowProductInfo();
int hubCheckOxConfig(const char* path);
int hubShowPartitions();
int hubShowGpio();
int hubStopWatchdog(int value);
int hubChangeConfigFlag(long bit, long value);

extern "C" {
// Set once, just before the request loop starts.
extern volatile int g_startupComplete;
extern volatile int g_startedStandalone;
}
