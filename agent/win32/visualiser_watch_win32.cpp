#include "visualiser_watch_win32.h"

#include <windows.h>
// After windows.h, whose definitions it needs.
#include <tlhelp32.h>

#include "visualiser_image.h"
#include "wide_text_win32.h"

namespace {

// Room for the long paths Windows allows beyond MAX_PATH.
constexpr DWORD longPathUnits = 32768;

// The folder of a full path.
std::string folderOf(const std::string& path) {
    const std::size_t separator = path.find_last_of("\\/");
    return separator == std::string::npos ? std::string() : path.substr(0, separator);
}

// A path in the long form of each of its names, so that a path given in
// short (8.3) names compares equal; as it is where that cannot be had.
std::wstring longForm(const std::wstring& path) {
    std::wstring out(longPathUnits, L'\0');
    const DWORD length = GetLongPathNameW(path.c_str(), out.data(), longPathUnits);
    if (length == 0 || length >= longPathUnits) return path;
    out.resize(length);
    return out;
}

std::string imageOf(DWORD process) {
    HANDLE handle = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, process);
    if (handle == nullptr) return {};
    std::wstring image(longPathUnits, L'\0');
    DWORD length = longPathUnits;
    const bool named = QueryFullProcessImageNameW(handle, 0, image.data(), &length) != 0;
    CloseHandle(handle);
    if (!named) return {};
    image.resize(length);
    return narrowed(longForm(image));
}

}  // namespace

VisualiserWatch::VisualiserWatch(std::vector<std::string> programs)
    : programs_(std::move(programs)) {
    std::wstring own(longPathUnits, L'\0');
    const DWORD length = GetModuleFileNameW(nullptr, own.data(), longPathUnits);
    own.resize(length < longPathUnits ? length : 0);
    folder_ = folderOf(narrowed(longForm(own)));
}

bool VisualiserWatch::anyRunning() const {
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    // Without a list no one can be seen; better to keep serving than to
    // take the camera from a visualiser.
    if (snapshot == INVALID_HANDLE_VALUE) return true;
    PROCESSENTRY32W entry = {};
    entry.dwSize = sizeof entry;
    bool found = false;
    for (BOOL more = Process32FirstW(snapshot, &entry); more && !found;
         more = Process32NextW(snapshot, &entry)) {
        // The image's name alone rules out nearly every process cheaply.
        if (!isVisualiserName(narrowed(entry.szExeFile), programs_)) continue;
        found = isVisualiserImage(imageOf(entry.th32ProcessID), folder_, programs_);
    }
    CloseHandle(snapshot);
    return found;
}
