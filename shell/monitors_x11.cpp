#include <GL/glx.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xinerama.h>
#include <X11/extensions/Xrandr.h>

#include "monitors.h"

namespace {

// RandR 1.5 names the monitors as the desktop arranges them, including
// several outputs joined into one monitor.
std::vector<WindowGeometry> randrMonitors(Display* display, Window root) {
    int eventBase = 0, errorBase = 0, major = 0, minor = 0;
    if (!XRRQueryExtension(display, &eventBase, &errorBase) ||
        !XRRQueryVersion(display, &major, &minor) || major < 1 || (major == 1 && minor < 5)) {
        return {};
    }
    int count = 0;
    XRRMonitorInfo* info = XRRGetMonitors(display, root, True, &count);
    std::vector<WindowGeometry> monitors;
    for (int i = 0; i < count; ++i) {
        monitors.push_back({info[i].x, info[i].y, info[i].width, info[i].height});
    }
    if (info != nullptr) XRRFreeMonitors(info);
    return monitors;
}

// Servers without RandR 1.5 may still join screens with Xinerama.
std::vector<WindowGeometry> xineramaHeads(Display* display) {
    int eventBase = 0, errorBase = 0;
    if (!XineramaQueryExtension(display, &eventBase, &errorBase) || !XineramaIsActive(display)) {
        return {};
    }
    int count = 0;
    XineramaScreenInfo* heads = XineramaQueryScreens(display, &count);
    std::vector<WindowGeometry> monitors;
    for (int i = 0; i < count; ++i) {
        monitors.push_back({heads[i].x_org, heads[i].y_org, heads[i].width, heads[i].height});
    }
    if (heads != nullptr) XFree(heads);
    return monitors;
}

}  // namespace

std::vector<WindowGeometry> desktopMonitors() {
    // GLUT's connection: the server the window is on, whatever -display said.
    Display* display = glXGetCurrentDisplay();
    if (display == nullptr) return {};
    std::vector<WindowGeometry> monitors = randrMonitors(display, DefaultRootWindow(display));
    if (monitors.empty()) monitors = xineramaHeads(display);
    return monitors;
}
