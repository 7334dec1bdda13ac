#pragma once

#include <vector>

#include "viewer.h"

// The monitors of the desktop that holds the program's window, in desktop
// pixels; empty when the system describes none. Call with the window's GL
// context current.
std::vector<WindowGeometry> desktopMonitors();
