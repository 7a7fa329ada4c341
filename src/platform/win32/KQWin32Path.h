// Paths on Windows. The library's narrow texts that name files (its own folder, the log
// files, the kernel client program, the host's current directory) are UTF-8 on Windows, so
// that a folder of any name, in any code page, works; they become UTF-16 only at the wide
// system calls. Paths of MAX_PATH characters and more get the "\\?\" form that lifts the
// limit. (No POSIX twin: POSIX paths are bytes, passed as they are.)
#pragma once

#include <cstddef>
#include <string>

namespace kqplatform::win32 {

// UTF-16 to UTF-8, and back; an unpaired surrogate or a malformed byte becomes U+FFFD.
std::string Utf8FromWide(const wchar_t* text, std::size_t length);
std::wstring WideFromUtf8(const std::string& text);

// The wide form of a UTF-8 path for the file and process calls: "\\?\C:\..." or
// "\\?\UNC\server\share\..." for an absolute path of MAX_PATH characters or more (with
// forward slashes turned into backslashes, since that form takes names literally); as it
// is otherwise.
std::wstring WidePath(const std::string& path);

// A path as GetModuleFileNameW and its relatives give it, in UTF-8, without the "\\?\"
// prefix (so that the command line and the log show the ordinary form).
std::string Utf8Path(const std::wstring& path);

} // namespace kqplatform::win32
