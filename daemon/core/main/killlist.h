// The process list that -k reads: the output of "ps", one process a line.
#pragma once

#include <sys/types.h>

#include <cstdio>
#include <vector>

// Lines of the list are read up to this many characters; the rest of a longer
// line is skipped, never read as a line of its own.
constexpr int kKillListLineMax = 255;

// The process IDs of the lines of f that contain name: the first field of each
// such line, when it is a whole decimal number that is a process ID other than
// init's (1) and self. f is read to its end.
std::vector<pid_t> killListPids(FILE* f, const char* name, pid_t self);
