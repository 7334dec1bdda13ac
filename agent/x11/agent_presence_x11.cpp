/*
 * Gives the agent its presence on the X display. connect opens the display and installs handlers
 * so that losing the server sets displayLost instead of exiting. announce creates an unmapped 1×1
 * window that carries the agent title, a class and _NET_WM_PID. The caller then polls connectionFd
 * and calls drainEvents. Once displayLost is set, no further call touches the connection,
 * including the destructor.
 */
#include "agent_presence_x11.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <unistd.h>

#include <cstdlib>

#include "agent_window_x11.h"
#include "capture_agent.h"
#include "x11_properties.h"

namespace {

// Set by Xlib when the server goes away; the agent then leaves the
// connection alone instead of letting Xlib end the process mid-frame.
bool displayLost = false;

// Xlib calls this after a fatal I/O error instead of ending the process; later calls check the
// flag.
void noteDisplayLost(Display*, void*) { displayLost = true; }
// Returns without printing anything, leaving the exit handler set in connect to act.
int quietIoError(Display*) { return 0; }

}  // namespace

AgentPresence::~AgentPresence() {
    if (display_ == nullptr) return;
    // A lost connection is not touched again, not even to close it.
    if (!displayLost) {
        if (window_ != 0) XDestroyWindow(display_, window_);
        XCloseDisplay(display_);
    }
}

bool AgentPresence::connect() {
    const char* name = std::getenv("DISPLAY");
    // Recorded before opening, so callers can name the display even when XOpenDisplay fails.
    displayName_ = name != nullptr ? name : "";
    display_ = XOpenDisplay(nullptr);
    if (display_ == nullptr) return false;
    XSetIOErrorHandler(quietIoError);
    XSetIOErrorExitHandler(display_, noteDisplayLost, nullptr);
    return true;
}

bool AgentPresence::otherAgentShown() {
    return display_ != nullptr && topLevelWindowTitled(display_, captureAgentTitle);
}

void AgentPresence::announce() {
    // Does nothing without a display or when the window already exists, so repeated calls create
    // one window.
    if (display_ == nullptr || window_ != 0) return;
    window_ = XCreateSimpleWindow(display_, DefaultRootWindow(display_), 0, 0, 1, 1, 0, 0, 0);

    setWindowTitle(display_, window_, captureAgentTitle);
    setWindowClass(display_, window_, "lumigrab", "Lumigrab");

    // Xlib takes 32-bit property data as an array of long, hence unsigned long here.
    const unsigned long pid = static_cast<unsigned long>(getpid());
    XChangeProperty(display_, window_, XInternAtom(display_, "_NET_WM_PID", False), XA_CARDINAL, 32,
                    PropModeReplace, reinterpret_cast<const unsigned char*>(&pid), 1);
    // Flushed so that other clients can find the window before the agent next reads events.
    XFlush(display_);
}

int AgentPresence::connectionFd() const {
    return display_ != nullptr ? ConnectionNumber(display_) : -1;
}

bool AgentPresence::drainEvents() {
    if (display_ == nullptr || displayLost) return false;
    // XPending reads from the socket, so the loop stops at once if that read loses the display.
    while (!displayLost && XPending(display_) > 0) {
        XEvent event;
        XNextEvent(display_, &event);
    }
    return !displayLost;
}
