#include <windows.h>

#include <cstdio>

#include "capture_agent.h"

// Stands in for lumigrab.exe where a test needs a visualiser to start an
// agent that leaves the capture file alone: it notes its start with the
// display's scaling it sees (dots per inch), shows the agent's window, so
// that the visualiser sees an agent and starts no other, and runs until
// that window is asked to close, as the agent does.
constexpr const char* startsFile = "c:\\agent-starts";
constexpr const char* windowClassName = "LumigrabStandInAgent";

LRESULT CALLBACK windowProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_DESTROY) {
        PostQuitMessage(0);
        return 0;
    }
    return DefWindowProcA(window, message, wParam, lParam);
}

int main() {
    // Aware of the scaling, as the visualisers' manifest makes them, so
    // that Windows tells the real figure.
    SetProcessDPIAware();
    HDC screen = GetDC(nullptr);
    const int dpi = GetDeviceCaps(screen, LOGPIXELSX);
    ReleaseDC(nullptr, screen);
    if (FILE* starts = std::fopen(startsFile, "a")) {
        std::fprintf(starts, "%lu %d\n", static_cast<unsigned long>(GetCurrentProcessId()), dpi);
        std::fclose(starts);
    }
    WNDCLASSA windowClass = {};
    windowClass.lpfnWndProc = windowProcedure;
    windowClass.hInstance = GetModuleHandleA(nullptr);
    windowClass.lpszClassName = windowClassName;
    RegisterClassA(&windowClass);
    HWND window = CreateWindowExA(WS_EX_TOOLWINDOW, windowClassName, captureAgentTitle, WS_POPUP, 0,
                                  0, 0, 0, nullptr, nullptr, windowClass.hInstance, nullptr);
    if (window == nullptr) {
        std::fprintf(stderr, "stand_in_agent: no window (error %lu)\n", GetLastError());
        return 1;
    }
    MSG message;
    while (GetMessageA(&message, nullptr, 0, 0) > 0) DispatchMessageA(&message);
    return 0;
}
