// The kernel client program's command line: the window title to show and the host's
// current directory.
#pragma once

#include <string>
#include <string_view>

namespace kqclient {

struct CommandLine {
    std::string title;
    std::string directory;
    // "adopt=<seconds>": how long the client waits to be adopted once its host has ended
    // (see KQClientHostWatch.h); -1 when not given. The library never passes it; tests and
    // tools shorten the wait with it.
    int adoptSeconds = -1;
};

// Reads the values from the program's arguments. On POSIX systems the library passes them
// as separate arguments, "title=<title>" and "dir=<directory>", so that no value needs
// quoting; a command line that arrives as one text, "title=<title>, dir=<directory>" (split
// by the runtime at its blanks), is read as well. On Windows the library passes the one
// text "<program> title=<title>, dir=<directory>" with the program unquoted, which the
// runtime would split at every blank of the program's folder and of the directory; so
// there the whole command line as the system handed it over is read with
// ParseCommandLineText, and the arguments only when it holds no such text. False when no
// non-empty title is given.
bool ParseCommandLine(int argc, char** argv, CommandLine& commandLine);

// Reads a whole command line of the one-text form: the program (any text, blanks and all,
// quoted or not), then " title=<title>, dir=<directory>", and optionally
// " adopt=<seconds>" last. A title holds no blank and no comma, so the title is the first
// "title=" after a blank whose value runs without blank up to ", dir=", whatever the
// program's folder holds; the directory is everything after ", dir=", every blank kept.
// False, with `commandLine` untouched, when the text holds no such title.
bool ParseCommandLineText(std::string_view text, CommandLine& commandLine);

} // namespace kqclient
