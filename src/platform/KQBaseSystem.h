// The few operating-system services the common base layer needs: the loaded module's
// directory, process and thread ids, an append-only log file, and the system's reading of
// narrow texts. Implemented once per
// system in platform/posix/KQBaseSystem.cpp and platform/win32/KQBaseSystem.cpp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace kqbase {

// The directory of the module (shared object or executable) that holds this code, ending
// in a path separator; empty when the system cannot tell.
std::string ModuleDirectory();

// The path separator of the system ('/' or '\\').
char PathSeparator();

int CurrentProcessId();
// A number that names the calling thread in log lines (the kernel's thread id).
std::uint64_t CurrentThreadId();

// Makes one directory; true when it exists afterwards.
bool MakeDirectory(const std::string& path);

// An open log file. Lines are appended with one write each, without a user-space buffer,
// so a line that was written survives a crash of the process.
using FileHandle = std::intptr_t;
constexpr FileHandle kNoFile = -1;

// Opens (creating when needed) a file for appending; kNoFile on failure.
FileHandle OpenAppendFile(const std::string& path);
// Writes the whole block; false when the system refused (disk full, no permission, ...).
bool WriteFile(FileHandle file, const char* data, std::size_t size);
// The file's current size in bytes, 0 when unknown.
std::uint64_t FileSize(FileHandle file);
void CloseFile(FileHandle file);
// Moves a file to a new name, replacing what has that name; false on failure.
bool RenameFile(const std::string& from, const std::string& to);
void RemoveFile(const std::string& path);

// Takes an exclusive lock held by this process until ReleaseLockFile, so that two
// processes (or two loggers in one process) never write into one file. kNoFile when
// another holder has it or the lock file cannot be made.
FileHandle TryLockFile(const std::string& path);
void ReleaseLockFile(FileHandle lock);
// Takes the same exclusive lock, waiting while another holder has it; kNoFile when the
// lock file cannot be made. For short steps that several processes take in turn.
FileHandle WaitLockFile(const std::string& path);

// Whether the open file is still the file that `path` names (false when the path names
// another file or none), so that a process sees when another one has rotated a shared log.
bool IsSameFile(FileHandle file, const std::string& path);

// Narrow texts (the const char* texts of the C interface, which the kernel clients
// receive as they were given) are read in the system's narrow encoding: UTF-8 on Linux and
// other POSIX systems, the ANSI code page of the system on Windows (as the system's narrow
// calls read them). This is the one place where such a text becomes UTF-16: a byte that is
// not part of a valid character becomes U+FFFD (on Windows, the system's replacement for
// it), and the rest of the text is kept.
std::u16string WidenNarrowText(std::string_view text);
// The code page narrow texts are read in: 65001 (UTF-8) on POSIX systems, the system's
// ANSI code page (1252 on western systems) on Windows.
unsigned NarrowTextCodePage();

} // namespace kqbase
