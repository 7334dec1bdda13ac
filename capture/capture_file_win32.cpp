#include <windows.h>
// After windows.h, whose definitions they need; kept apart so that sorting
// the includes cannot put them first.
#include <knownfolders.h>
#include <shlobj.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "capture_file.h"
#include "capture_location_win32.h"
#include "wide_text_win32.h"

namespace {

// True when this user may create a file in `directory` and remove it again,
// as the agent does with every frame; tried for real, since rights come from
// groups, inheritance and policies alike.
bool acceptsNewFiles(const char* directory) {
    const std::string probe =
        std::string(directory) + "\\.lumigrab-probe-" + std::to_string(GetCurrentProcessId());
    HANDLE file = CreateFileW(widened(probe).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_HIDDEN | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    CloseHandle(file);
    return true;
}

bool copyPath(const char* path, char* out, std::size_t capacity) {
    const int n = std::snprintf(out, capacity, "%s", path);
    return n > 0 && std::size_t(n) < capacity;
}

// Decided once per process: the answer does not change while it runs, and
// a display pass must not create files. The file's wide path is kept for
// the passes, which open it with it.
struct CaptureLocation {
    bool found = false;
    char directory[utf8PathCapacity] = {};
    std::wstring file;
};

const CaptureLocation& captureLocation() {
    static const CaptureLocation location = [] {
        CaptureLocation chosen;
        chosen.found = chooseCaptureDirectory(
            legacyCaptureDirectory, knownFolder(FOLDERID_LocalAppData, KF_FLAG_CREATE).c_str(),
            chosen.directory, sizeof chosen.directory);
        if (chosen.found) {
            chosen.file = widened(std::string(chosen.directory) + "\\" + captureFileName);
        }
        return chosen;
    }();
    return location;
}

// Reads the frame file at `path`, created empty when missing, as every
// display pass does.
long readFrameFile(const wchar_t* path, unsigned char* dest, std::size_t maxBytes) {
    // The agent may hold the file open for writing, or replace it, while we
    // read: share everything.
    HANDLE file =
        CreateFileW(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return -1;
    if (GetFileType(file) != FILE_TYPE_DISK) {
        CloseHandle(file);
        return -1;
    }

    std::size_t total = 0;
    while (total < maxBytes) {
        DWORD got = 0;
        DWORD want = static_cast<DWORD>(maxBytes - total);
        if (!ReadFile(file, dest + total, want, &got, nullptr) || got == 0) break;
        total += got;
    }
    CloseHandle(file);
    return static_cast<long>(total);
}

}  // namespace

bool chooseCaptureDirectory(const char* preferred, const char* userBase, char* out,
                            std::size_t capacity) {
    if (acceptsNewFiles(preferred)) return copyPath(preferred, out, capacity);
    if (userBase == nullptr || userBase[0] == '\0') return false;
    const int n = std::snprintf(out, capacity, "%s\\%s", userBase, fallbackCaptureFolder);
    if (n <= 0 || std::size_t(n) >= capacity) return false;
    const std::wstring folder = widened(out);
    if (!CreateDirectoryW(folder.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) {
        return false;
    }
    const DWORD attributes = GetFileAttributesW(folder.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool captureDirectory(char* out, std::size_t capacity) {
    const CaptureLocation& location = captureLocation();
    return location.found && copyPath(location.directory, out, capacity);
}

bool captureFilePath(char* out, std::size_t capacity) {
    const CaptureLocation& location = captureLocation();
    if (!location.found) return false;
    const int n = std::snprintf(out, capacity, "%s\\%s", location.directory, captureFileName);
    return n > 0 && std::size_t(n) < capacity;
}

long readCaptureFile(unsigned char* dest, std::size_t maxBytes) {
    const CaptureLocation& location = captureLocation();
    if (!location.found) return -1;
    return readFrameFile(location.file.c_str(), dest, maxBytes);
}

long readCaptureFileIn(const char* directory, unsigned char* dest, std::size_t maxBytes) {
    const std::wstring file = widened(std::string(directory) + "\\" + captureFileName);
    return readFrameFile(file.c_str(), dest, maxBytes);
}
