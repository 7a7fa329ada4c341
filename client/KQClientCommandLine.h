// The kernel client program's command line: the window title to show and the host's
// current directory.
#pragma once

#include <string>

namespace kqclient {

struct CommandLine {
    std::string title;
    std::string directory;
    // "adopt=<seconds>": how long the client waits to be adopted once its host has ended
    // (see KQClientHostWatch.h); -1 when not given. The library never passes it; tests and
    // tools shorten the wait with it.
    int adoptSeconds = -1;
};

// Reads the values from the program's arguments. The library passes them as separate
// arguments, "title=<title>" and "dir=<directory>", so that no value needs quoting; a
// command line that arrives as one text, "title=<title>, dir=<directory>" (split by the
// runtime at its blanks), is read as well. False when no non-empty title is given.
bool ParseCommandLine(int argc, char** argv, CommandLine& commandLine);

} // namespace kqclient
