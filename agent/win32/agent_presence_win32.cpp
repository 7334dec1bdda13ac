/*
 * Gives the Windows agent its presence in the session: a named mutex so that only one agent claims
 * the session, and a hidden window with the agent's title that other processes find with
 * FindWindowA. The expected order is claim, then announce, then serve on the same thread that
 * created the window, because only that thread's queue receives the window's messages. serve runs
 * the work on a worker thread while it pumps messages. stopEvent and workDone are file-scope
 * handles shared by serve, the console handler and the window procedure. On a console close, a
 * logoff or the end of the session, those handlers set the stop event and wait up to three seconds
 * for workDone.
 */
#include "agent_presence_win32.h"

#include "capture_agent.h"

namespace {

constexpr const char* windowClassName = "LumigrabAgentPresence";
// Per session, as the windows the visualisers search are.
constexpr const char* mutexName = "Local\\lumigrab-agent";
// Windows ends a process this long after its console closes; the capture
// thread finishes its frame well within it.
constexpr DWORD consoleCloseGraceMilliseconds = 3000;

// The stop event passed to serve; the console handler and the window procedure set it to ask the
// work to return.
HANDLE stopEvent = nullptr;
// A manual-reset event that serve creates and runWork sets once the work has returned; it is null
// outside serve.
HANDLE workDone = nullptr;

// Runs on a thread the system starts for console events. Returning TRUE marks every event as
// handled, so Ctrl+C does not end the process, and the work sees stopEvent instead.
BOOL WINAPI onConsoleEvent(DWORD event) {
    SetEvent(stopEvent);
    if (event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT) {
        // Returning lets Windows end the process at once.
        WaitForSingleObject(workDone, consoleCloseGraceMilliseconds);
    }
    return TRUE;
}

// Closing is left to serve's caller: WM_CLOSE only sets the stop event and returns 0, so
// DefWindowProc never destroys the window.
LRESULT CALLBACK windowProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_CLOSE: SetEvent(stopEvent); return 0;
        // Agreeing lets the session end; the stop itself comes with WM_ENDSESSION.
        case WM_QUERYENDSESSION: return TRUE;
        case WM_ENDSESSION:
            // wParam is nonzero only when the session really ends; the wait then gives the work up
            // to 3000 ms before the process is ended.
            if (wParam) {
                SetEvent(stopEvent);
                WaitForSingleObject(workDone, consoleCloseGraceMilliseconds);
            }
            return 0;
        case WM_DEVICECHANGE:
            // GWLP_USERDATA is zero until announce stores the presence, so device messages before
            // then are dropped.
            if (auto* presence =
                    reinterpret_cast<AgentPresence*>(GetWindowLongPtrA(window, GWLP_USERDATA))) {
                presence->deviceChanged(wParam, lParam);
            }
            return TRUE;
        default: return DefWindowProcA(window, message, wParam, lParam);
    }
}

// Carries the work and its result across to the worker; it lives on serve's stack, and serve does
// not return before the thread ends.
struct Work {
    const std::function<int()>* run;
    int status;
};

DWORD WINAPI runWork(void* data) {
    auto* work = static_cast<Work*>(data);
    // status is written before workDone is set, so whoever sees workDone or the thread's end reads
    // the final result.
    work->status = (*work->run)();
    SetEvent(workDone);
    return 0;
}

// Another agent's window, null when there is none; its process id goes to
// `processId` (0 when none runs or it is unknown).
HWND otherAgentWindow(unsigned long* processId) {
    *processId = 0;
    // Any top-level window with the agent's title counts, whatever its class.
    HWND other = FindWindowA(nullptr, captureAgentTitle);
    if (other != nullptr) GetWindowThreadProcessId(other, processId);
    return other;
}

}  // namespace

AgentPresence::~AgentPresence() {
    if (window_ != nullptr) DestroyWindow(window_);
    if (mutex_ != nullptr) CloseHandle(mutex_);
}

bool AgentPresence::otherAgentShown(unsigned long* processId) {
    return otherAgentWindow(processId) != nullptr;
}

// With a process handle it waits on the process; without one it polls the window. For example,
// waitMilliseconds 120 sleeps at waited 0, 50 and 100, so about 150 ms in all.
AgentPresence::StopOutcome AgentPresence::stopOther(unsigned long* processId,
                                                    unsigned long waitMilliseconds) {
    HWND other = otherAgentWindow(processId);
    if (other == nullptr) return StopOutcome::NoneRunning;
    // SYNCHRONIZE is the only right that waiting needs; a null handle falls back to polling the
    // window below.
    HANDLE handle = OpenProcess(SYNCHRONIZE, FALSE, *processId);
    if (!PostMessageA(other, WM_CLOSE, 0, 0)) {
        // The caller reports the reason.
        const DWORD error = GetLastError();
        if (handle != nullptr) CloseHandle(handle);
        // CloseHandle may overwrite the last error, so the PostMessageA failure is put back for
        // the caller.
        SetLastError(error);
        return StopOutcome::Refused;
    }
    if (handle != nullptr) {
        const DWORD woke = WaitForSingleObject(handle, waitMilliseconds);
        CloseHandle(handle);
        return woke == WAIT_OBJECT_0 ? StopOutcome::Stopped : StopOutcome::TimedOut;
    }
    // Without a handle on the process, its window going is the sign.
    constexpr DWORD pollMilliseconds = 50;
    for (DWORD waited = 0; waited < waitMilliseconds && IsWindow(other);
         waited += pollMilliseconds) {
        Sleep(pollMilliseconds);
    }
    // A window that outlives the wait is TimedOut, whatever its process is doing.
    return IsWindow(other) ? StopOutcome::TimedOut : StopOutcome::Stopped;
}

bool AgentPresence::claim() {
    // Not owned initially: only the name's existence matters, and the handle kept in mutex_ keeps
    // the name alive until the destructor closes it.
    mutex_ = CreateMutexA(nullptr, FALSE, mutexName);
    if (mutex_ == nullptr) return false;
    // When another agent already holds the name, CreateMutexA still returns a handle to the same
    // mutex; closing this handle leaves the other agent's claim in place.
    if (GetLastError() == ERROR_ALREADY_EXISTS) {
        CloseHandle(mutex_);
        mutex_ = nullptr;
        return false;
    }
    return true;
}

bool AgentPresence::announce(unsigned long* error) {
    WNDCLASSA windowClass = {};
    windowClass.lpfnWndProc = windowProcedure;
    windowClass.hInstance = GetModuleHandleA(nullptr);
    windowClass.lpszClassName = windowClassName;
    // Its result is not checked; CreateWindowExA below reports the error the caller gets.
    RegisterClassA(&windowClass);
    // A tool window stays off the taskbar even if something shows it.
    window_ = CreateWindowExA(WS_EX_TOOLWINDOW, windowClassName, captureAgentTitle, WS_POPUP, 0, 0,
                              0, 0, nullptr, nullptr, windowClass.hInstance, nullptr);
    if (window_ == nullptr) {
        *error = GetLastError();
        return false;
    }
    // Set only after creation, so messages sent while CreateWindowExA runs find no presence and
    // are ignored by the WM_DEVICECHANGE case.
    SetWindowLongPtrA(window_, GWLP_USERDATA, LONG_PTR(this));
    return true;
}

// Must run on the window's thread. stopEvent must already be a valid manual-reset event when the
// handler is installed.
int AgentPresence::serve(const std::function<int()>& work, HANDLE stop) {
    stopEvent = stop;
    // Manual reset, so once set it stays signalled for every waiter: both handlers and the end of
    // serve.
    workDone = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    SetConsoleCtrlHandler(onConsoleEvent, TRUE);

    Work job = {&work, 0};
    // job lives on this stack, and the loop below does not exit until the thread ends.
    HANDLE thread = CreateThread(nullptr, 0, runWork, &job, 0, nullptr);
    if (thread == nullptr) {
        // Without a thread, the work runs here and no messages are served until it returns.
        job.status = work();
    } else {
        // Returns WAIT_OBJECT_0 when the thread ends, and otherwise wakes for queued input. Each
        // wake drains the whole queue, so no message waits for the next wake.
        while (MsgWaitForMultipleObjects(1, &thread, FALSE, INFINITE, QS_ALLINPUT) !=
               WAIT_OBJECT_0) {
            MSG message;
            while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
                TranslateMessage(&message);
                DispatchMessageA(&message);
            }
        }
        CloseHandle(thread);
    }
    // Removed before workDone is closed and nulled, so a later console event does not use the old
    // handle.
    SetConsoleCtrlHandler(onConsoleEvent, FALSE);
    CloseHandle(workDone);
    workDone = nullptr;
    return job.status;
}
