/*
 * Converts text between UTF-8 and UTF-16 with the Windows code page calls, each in two passes: the
 * first asks the length, the second fills a string of that size. Empty or unconvertible input
 * gives an empty string.
 */
#include "wide_text_win32.h"

#include <windows.h>
// After windows.h, whose definitions it needs.
#include <shlobj.h>

std::wstring widened(const std::string& utf8) {
    if (utf8.empty()) return {};
    const int size = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), int(utf8.size()), nullptr, 0);
    if (size <= 0) return {};
    std::wstring out(std::size_t(size), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), int(utf8.size()), out.data(), size);
    return out;
}

std::string narrowed(const wchar_t* utf16) {
    if (utf16 == nullptr || utf16[0] == L'\0') return {};
    const int size = WideCharToMultiByte(CP_UTF8, 0, utf16, -1, nullptr, 0, nullptr, nullptr);
    // With a length of -1 the count includes the terminator, so 1 means empty text and the string
    // is made one unit shorter.
    if (size <= 1) return {};
    std::string out(std::size_t(size - 1), '\0');
    WideCharToMultiByte(CP_UTF8, 0, utf16, -1, out.data(), size, nullptr, nullptr);
    return out;
}

std::string narrowed(const std::wstring& utf16) { return narrowed(utf16.c_str()); }

std::string knownFolder(REFKNOWNFOLDERID folder, DWORD flags) {
    wchar_t* path = nullptr;
    std::string out;
    if (SUCCEEDED(SHGetKnownFolderPath(folder, flags, nullptr, &path))) out = narrowed(path);
    // Freed even on failure, as the shell asks.
    CoTaskMemFree(path);
    return out;
}
