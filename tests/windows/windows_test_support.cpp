/*
 * Windows helpers for tests that run the lumigrab.exe agent found beside the test program and
 * check the capture file. TempFolder makes a new uniquely named folder under the system temporary
 * folder and deletes its files and itself when destroyed. AgentProcess starts the agent with
 * quoted arguments and sends its standard output and error into files in its own TempFolder. It
 * can then wait for the agent to exit, close its window, or kill it. The free functions read and
 * write whole files, poll the capture file for a whole frame, and split output into lines.
 * nowSeconds gives the clock that every polling deadline here uses.
 */
#include "windows_test_support.h"

#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>

#include "capture_agent.h"
#include "capture_file.h"

std::string programFolder() {
    char path[MAX_PATH];
    // The returned length excludes the terminating null, so the string holds just the path.
    const DWORD length = GetModuleFileNameA(nullptr, path, sizeof path);
    std::string folder(path, length);
    // Cutting at the last slash or backslash drops the program name, so C:\b\t.exe gives C:\b.
    return folder.substr(0, folder.find_last_of("\\/"));
}

namespace {

// Puts a backslash before each inner double quote and leaves other backslashes as they are.
std::string quoted(const std::string& argument) {
    std::string out = "\"";
    for (char c : argument) {
        if (c == '"') out += '\\';
        out += c;
    }
    return out + "\"";
}

HANDLE inheritableFile(const std::string& path) {
    // The handle must be inheritable for CreateProcessA to hand it to the agent as standard output
    // or error.
    SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
    // CREATE_ALWAYS empties any older log, and the sharing flags let readText read it while the
    // agent still writes.
    return CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                       CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
}

std::string readText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

TempFolder::TempFolder() {
    char base[MAX_PATH];
    GetTempPathA(sizeof base, base);
    // The counter is shared by every TempFolder in the process, so together with the process id
    // each folder gets a distinct name. The loop moves to the next number whenever creation fails,
    // for example because a folder of that name was left over.
    static int counter = 0;
    for (;;) {
        path_ = std::string(base) + "lumivis-test-" + std::to_string(GetCurrentProcessId()) + "-" +
                std::to_string(++counter);
        if (CreateDirectoryA(path_.c_str(), nullptr)) return;
    }
}

TempFolder::~TempFolder() {
    // Only files are deleted, so RemoveDirectoryA succeeds only if nothing else, such as a
    // subfolder, remains.
    for (const std::string& name : entries()) DeleteFileA(file(name).c_str());
    RemoveDirectoryA(path_.c_str());
}

std::vector<std::string> TempFolder::entries() const {
    std::vector<std::string> names;
    WIN32_FIND_DATAA found;
    // The pattern lists every entry of the folder, including the "." and ".." entries that are
    // skipped below.
    HANDLE search = FindFirstFileA((path_ + "\\*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return names;
    do {
        const std::string name = found.cFileName;
        if (name != "." && name != "..") names.push_back(name);
    } while (FindNextFileA(search, &found));
    FindClose(search);
    return names;
}

// logs_ is a member, so its folder already exists when the body opens out.txt and err.txt in it.
AgentProcess::AgentProcess(const std::vector<std::string>& args) {
    std::string commandLine = quoted(programFolder() + "\\lumigrab.exe");
    for (const std::string& arg : args) {
        commandLine += ' ';
        commandLine += quoted(arg);
    }
    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = nullptr;
    startup.hStdOutput = inheritableFile(logs_.file("out.txt"));
    startup.hStdError = inheritableFile(logs_.file("err.txt"));
    PROCESS_INFORMATION info = {};
    // Handles are inherited, so the agent gets the two log files. If the start fails, process_
    // stays null and the destructor, waitExit and exitStatus all treat the agent as absent.
    if (CreateProcessA(nullptr, commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                       &startup, &info)) {
        process_ = info.hProcess;
        pid_ = info.dwProcessId;
        CloseHandle(info.hThread);
    }
    // The parent's copies are closed whether or not the start worked, so only the agent keeps the
    // logs open.
    CloseHandle(startup.hStdOutput);
    CloseHandle(startup.hStdError);
}

AgentProcess::~AgentProcess() {
    if (process_ == nullptr) return;
    // An agent still running is terminated with exit code 9 and given up to ten seconds to end.
    // This happens before logs_ is destroyed after this body.
    if (!waitExit(0)) {
        TerminateProcess(process_, 9);
        WaitForSingleObject(process_, 10000);
    }
    CloseHandle(process_);
}

bool AgentProcess::waitExit(double seconds) {
    // Seconds become milliseconds, so 0.02 gives 20; a wait of 0 only tests whether the process
    // has ended.
    return process_ != nullptr &&
           WaitForSingleObject(process_, DWORD(seconds * 1000)) == WAIT_OBJECT_0;
}

bool AgentProcess::closeWindow(double seconds) {
    const double deadline = nowSeconds() + seconds;
    while (nowSeconds() < deadline) {
        HWND window = FindWindowA(nullptr, captureAgentTitle);
        DWORD owner = 0;
        if (window != nullptr) GetWindowThreadProcessId(window, &owner);
        // owner stays 0 when no window is found, and a window with this title owned by another
        // process is left alone.
        if (owner == pid_) {
            PostMessageA(window, WM_CLOSE, 0, 0);
            // After posting WM_CLOSE, only the time left before the deadline is spent waiting.
            return waitExit(deadline - nowSeconds());
        }
        // Polls every 20 ms, and an agent that exits before any window appears counts as success.
        if (waitExit(0.02)) return true;
    }
    return false;
}

int AgentProcess::exitStatus() const {
    DWORD code = 0;
    // -1 covers three cases: never started, unreadable status, or still running.
    if (process_ == nullptr || !GetExitCodeProcess(process_, &code) || code == STILL_ACTIVE) {
        return -1;
    }
    return int(code);
}

std::string AgentProcess::standardOutput() const { return readText(logs_.file("out.txt")); }
std::string AgentProcess::errorOutput() const { return readText(logs_.file("err.txt")); }

// Shares deletion, as the visualisers do: a plain stream does not, and then
// an agent replacing the file makes opening it fail now and then.
Bytes readWholeFile(const std::string& path) {
    HANDLE file = CreateFileA(path.c_str(), GENERIC_READ,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    // A file that cannot be opened gives an empty result, the same as an empty file.
    if (file == INVALID_HANDLE_VALUE) return {};
    Bytes bytes;
    std::uint8_t chunk[65536];
    DWORD got = 0;
    // Reads 64 KiB at a time until ReadFile fails or reports zero bytes at the end of the file.
    while (ReadFile(file, chunk, sizeof chunk, &got, nullptr) && got > 0) {
        bytes.insert(bytes.end(), chunk, chunk + got);
    }
    CloseHandle(file);
    return bytes;
}

void writeWholeFile(const std::string& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

bool fileExists(const std::string& path) {
    return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

std::string capturePath() {
    char path[MAX_PATH];
    // Empty when captureFilePath fails.
    return captureFilePath(path, sizeof path) ? path : "";
}

bool waitForFrame(const Bytes& frame, double seconds) {
    const double deadline = nowSeconds() + seconds;
    Bytes read(captureFrameBytes);
    while (nowSeconds() < deadline) {
        const long got = readCaptureFile(read.data(), read.size());
        // Only a read of exactly one frame counts, so a missing or short capture file keeps this
        // polling every 10 ms.
        if (got == long(captureFrameBytes) && (frame.empty() || read == frame)) return true;
        Sleep(10);
    }
    return false;
}

std::vector<std::string> nonEmptyLines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        // Drops the carriage return of CRLF line endings so that lines compare equal to plain
        // text.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!line.empty()) lines.push_back(line);
    }
    return lines;
}

double nowSeconds() {
    LARGE_INTEGER counter, frequency;
    QueryPerformanceCounter(&counter);
    QueryPerformanceFrequency(&frequency);
    // Counter over frequency gives seconds from an arbitrary start, which is only useful for
    // differences such as deadlines.
    return double(counter.QuadPart) / double(frequency.QuadPart);
}
