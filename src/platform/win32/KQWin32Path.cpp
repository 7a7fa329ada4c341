// Paths on Windows: UTF-8 inside the library, UTF-16 at the system calls (see
// KQWin32Path.h; no POSIX twin).
#include "platform/win32/KQWin32Path.h"

#include <windows.h>

namespace kqplatform::win32 {

std::string Utf8FromWide(const wchar_t* text, std::size_t length) {
    // The API counts in int, so a longer text gives an empty string instead of a wrapped length.
    if (text == nullptr || length == 0 || length > 0x7fffffff) {
        return std::string();
    }
    const int wide = static_cast<int>(length);
    // This first call only measures. With an explicit length no terminator is counted, so the size
    // fits the string exactly.
    const int size = ::WideCharToMultiByte(CP_UTF8, 0, text, wide, nullptr, 0, nullptr, nullptr);
    if (size <= 0) {
        return std::string();
    }
    std::string utf8(static_cast<std::size_t>(size), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, text, wide, utf8.data(), size, nullptr, nullptr);
    return utf8;
}

std::wstring WideFromUtf8(const std::string& text) {
    if (text.empty() || text.size() > 0x7fffffff) {
        return std::wstring();
    }
    const int bytes = static_cast<int>(text.size());
    // Counts UTF-16 units, not characters: a four-byte sequence takes two.
    const int size = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), bytes, nullptr, 0);
    if (size <= 0) {
        return std::wstring();
    }
    std::wstring wide(static_cast<std::size_t>(size), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, text.data(), bytes, wide.data(), size);
    return wide;
}

std::wstring WidePath(const std::string& path) {
    std::wstring wide = WideFromUtf8(path);
    // MAX_PATH (260) includes the terminator, so 259 units still pass unchanged. A path already
    // prefixed must not get a second prefix.
    if (wide.size() < MAX_PATH || wide.rfind(L"\\\\?\\", 0) == 0) {
        return wide;
    }
    for (wchar_t& c : wide) {
        if (c == L'/') {
            c = L'\\';
        }
    }
    // Tested after the slashes are turned, so "C:/a" counts too; "C:a" depends on the drive's
    // current directory and does not.
    const bool drive = wide.size() > 2 && wide[1] == L':' && wide[2] == L'\\';
    if (drive) {
        return L"\\\\?\\" + wide;
    }
    if (wide.rfind(L"\\\\", 0) == 0) {
        // "\\server\share" loses its two leading backslashes to the prefix.
        return L"\\\\?\\UNC\\" + wide.substr(2);
    }
    return wide;
}

std::string Utf8Path(const std::wstring& path) {
    std::wstring plain = path;
    // The longer prefix goes first: the shorter one matches it too and would leave
    // "UNC\server\share".
    if (plain.rfind(L"\\\\?\\UNC\\", 0) == 0) {
        plain = L"\\\\" + plain.substr(8);
    } else if (plain.rfind(L"\\\\?\\", 0) == 0) {
        plain = plain.substr(4);
    }
    return Utf8FromWide(plain.data(), plain.size());
}

} // namespace kqplatform::win32
