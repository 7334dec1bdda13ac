/*
 * Turns a Windows error code into one line of the system's text in UTF-8, with trailing line
 * breaks, spaces and full stops removed, or the code in hex when the system has no text for it.
 */
#include "windows_error_win32.h"

#include <windows.h>

#include <cstdio>

#include "wide_text_win32.h"

std::string windowsErrorText(unsigned long code) {
    // In the user's language, which no one code page may hold.
    wchar_t* text = nullptr;
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::string message;
    // FormatMessageW allocates text itself because of FORMAT_MESSAGE_ALLOCATE_BUFFER; LocalFree
    // releases it.
    if (length > 0 && text != nullptr) message = narrowed(std::wstring(text, length));
    if (text != nullptr) LocalFree(text);
    // For example, a message ending in ".\r\n" loses all three characters.
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r' ||
                                message.back() == ' ' || message.back() == '.')) {
        message.pop_back();
    }
    // With no text, code 5 becomes "error 0x00000005".
    if (message.empty()) {
        char number[32];
        std::snprintf(number, sizeof number, "error 0x%08lX", code);
        message = number;
    }
    return message;
}
