/*
 * Lists each monitor's rectangle, appended by the callback to the vector passed through LPARAM.
 */
#include <windows.h>

#include "monitors.h"

namespace {

BOOL CALLBACK addMonitor(HMONITOR, HDC, LPRECT area, LPARAM list) {
    reinterpret_cast<std::vector<WindowGeometry>*>(list)->push_back(
        {area->left, area->top, area->right - area->left, area->bottom - area->top});
    // TRUE goes on to the next monitor.
    return TRUE;
}

}  // namespace

std::vector<WindowGeometry> desktopMonitors() {
    std::vector<WindowGeometry> monitors;
    EnumDisplayMonitors(nullptr, nullptr, addMonitor, reinterpret_cast<LPARAM>(&monitors));
    return monitors;
}
