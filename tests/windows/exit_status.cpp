#include <windows.h>

#include <cstdio>
#include <string>

// Runs a program with this one's standard handles, waits for it and writes
// the exit status Windows gives it to a file. Wine kills a program's Linux
// process that lingers a second after the program has ended (a GL driver's
// teardown on a loaded machine takes longer), so that process's status may
// say "killed" where the program itself ended well.
// Usage: exit_status.exe STATUS_FILE PROGRAM [ARGUMENT...]

namespace {

// One argument as the command line must carry it for CommandLineToArgvW.
std::wstring quoted(const std::wstring& argument) {
    if (!argument.empty() && argument.find_first_of(L" \t\"") == std::wstring::npos) {
        return argument;
    }
    std::wstring result = L"\"";
    std::size_t backslashes = 0;
    for (wchar_t c : argument) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        result.append(c == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
        backslashes = 0;
        result += c;
    }
    result.append(2 * backslashes, L'\\');
    return result + L"\"";
}

}  // namespace

int main() {
    int count = 0;
    wchar_t** arguments = CommandLineToArgvW(GetCommandLineW(), &count);
    if (arguments == nullptr || count < 3) {
        std::fprintf(stderr, "usage: exit_status.exe STATUS_FILE PROGRAM [ARGUMENT...]\n");
        return 2;
    }
    std::wstring commandLine;
    for (int i = 2; i < count; ++i) {
        if (i > 2) commandLine += L' ';
        commandLine += quoted(arguments[i]);
    }

    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION process = {};
    if (!CreateProcessW(nullptr, &commandLine[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                        &startup, &process)) {
        std::fprintf(stderr, "exit_status.exe: cannot start the program (error %lu)\n",
                     GetLastError());
        return 2;
    }
    CloseHandle(process.hThread);
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD status = 0;
    GetExitCodeProcess(process.hProcess, &status);
    CloseHandle(process.hProcess);

    // Written whole under another name first, so a reader never sees half.
    const std::wstring file = arguments[1];
    const std::wstring part = file + L".part";
    FILE* out = _wfopen(part.c_str(), L"w");
    bool written = out != nullptr && std::fprintf(out, "%lu\n", status) > 0;
    if (out != nullptr) written = std::fclose(out) == 0 && written;
    if (!written || !MoveFileExW(part.c_str(), file.c_str(), MOVEFILE_REPLACE_EXISTING)) {
        std::fprintf(stderr, "exit_status.exe: cannot write the status file\n");
        return 2;
    }
    return static_cast<int>(status);
}
