// A command service for the wireless tests: records every command in order
// and runs only the dat edits ("sed -i ...") with /bin/sh, so the files show
// what the driver would be told. Interfaces that exist / are up are set by
// the test.
#pragma once

#include <set>
#include <string>
#include <vector>

namespace fakecmd {

struct State {
    std::vector<std::string> commands;  // cmdMsg, execFormatCmd; "sleep N" for sleepMsg
    std::set<std::string> existing;     // network devices that exist
    std::set<std::string> up;           // network devices that are up
    bool runDatEdits = true;
};

State &state();
void reset();
// Commands that start with prefix.
std::vector<std::string> matching(const std::string &prefix);
// Index of the first command equal to text, -1 if none.
int indexOf(const std::string &text);

}  // namespace fakecmd
