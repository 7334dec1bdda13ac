/*
 * Reads and writes the agent's settings file in a lumigrab folder under the user's roaming
 * application data. Paths stay in UTF-8 and are widened at each Windows call. read treats an
 * unknown folder or a missing file as empty text and success. write fills a ".new" sibling and
 * then moves it over the real file, so the file on disk is either the old or the new text in full.
 */
#include <windows.h>
// After windows.h, whose definitions it needs; kept apart so that sorting
// the includes cannot put it first.
#include <knownfolders.h>

#include <string>

#include "agent_config.h"
#include "config_file.h"
#include "wide_text_win32.h"
#include "windows_error_win32.h"

namespace {

// %APPDATA%\lumigrab, in UTF-8: a user's name may lie outside any code page.
std::string folder() {
    // An empty result means the system named no folder; path, read and write all treat that case.
    const std::string roaming = knownFolder(FOLDERID_RoamingAppData, 0);
    return roaming.empty() ? roaming : roaming + "\\lumigrab";
}

}  // namespace

std::string ConfigFile::path() {
    const std::string where = folder();
    return where.empty() ? where : where + "\\" + configFileName;
}

bool ConfigFile::read(std::string* text, std::string* error) {
    text->clear();
    const std::string file = path();
    // No known folder means no settings yet, not an error.
    if (file.empty()) return true;
    HANDLE handle = CreateFileW(widened(file).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        const DWORD code = GetLastError();
        // A settings file never written reads as empty text with success; any other failure is
        // reported with the path.
        if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) return true;
        *error = "cannot read " + file + ": " + windowsErrorText(code);
        return false;
    }
    char buffer[4096];
    DWORD got = 0;
    bool ok = true;
    // ReadFile succeeds with got 0 at end of file, which ends the loop with ok true; a failed read
    // ends it with ok false.
    while ((ok = ReadFile(handle, buffer, sizeof buffer, &got, nullptr) != 0) && got > 0) {
        text->append(buffer, got);
    }
    // Taken before CloseHandle can change it; it is used only when ok is false.
    const DWORD code = GetLastError();
    CloseHandle(handle);
    if (!ok) *error = "cannot read " + file + ": " + windowsErrorText(code);
    return ok;
}

bool ConfigFile::write(const std::string& text, std::string* error) {
    const std::string where = folder();
    if (where.empty()) {
        *error = "no folder for the settings (the system names no application data folder)";
        return false;
    }
    const std::string file = where + "\\" + configFileName;
    const std::wstring temporary = widened(file + ".new");
    // Every failure path after this deletes the temporary file and reports the last error against
    // the given path.
    const auto fail = [&](const std::string& what) {
        *error = "cannot write " + what + ": " + windowsErrorText(GetLastError());
        DeleteFileW(temporary.c_str());
        return false;
    };
    // The folder is created on the first write; an existing folder is not an error.
    if (!CreateDirectoryW(widened(where).c_str(), nullptr) &&
        GetLastError() != ERROR_ALREADY_EXISTS) {
        return fail(where);
    }
    // CREATE_ALWAYS truncates a ".new" left behind by an earlier failed write.
    HANDLE handle = CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return fail(file);
    DWORD written = 0;
    const bool ok = WriteFile(handle, text.data(), DWORD(text.size()), &written, nullptr) != 0 &&
                    written == text.size();
    // The handle must be closed before the move; a failed close counts as a failed write.
    if (!CloseHandle(handle) || !ok) return fail(file);
    // Replaces the old file in one step, so any earlier failure leaves it untouched.
    if (!MoveFileExW(temporary.c_str(), widened(file).c_str(), MOVEFILE_REPLACE_EXISTING)) {
        return fail(file);
    }
    return true;
}
