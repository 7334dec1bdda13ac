#include "glut_window.h"

#include <GL/glut.h>

#include "monitors.h"
#include "platform.h"
#include "window_identity.h"

WindowGeometry GlutWindow::initialGeometry() {
    return initialWindowGeometry(option, glutGet(GLUT_SCREEN_WIDTH), glutGet(GLUT_SCREEN_HEIGHT));
}

WindowGeometry GlutWindow::geometry() {
    WindowGeometry g;
    g.x = glutGet(GLUT_WINDOW_X);
    g.y = glutGet(GLUT_WINDOW_Y);
    g.width = glutGet(GLUT_WINDOW_WIDTH);
    g.height = glutGet(GLUT_WINDOW_HEIGHT);
    return g;
}

void GlutWindow::enterFullScreen() {
    if (desktopHandlesFullScreen()) {
        glutFullScreen();
        return;
    }
    // Without a window manager that knows the full-screen state (a bare X
    // server, a kiosk), GLUT's fallback would stretch the window over every
    // monitor, misplaced by its first position: cover the one monitor that
    // holds the window instead, as a desktop does.
    std::vector<WindowGeometry> monitors = desktopMonitors();
    if (monitors.empty()) {
        monitors.push_back({0, 0, glutGet(GLUT_SCREEN_WIDTH), glutGet(GLUT_SCREEN_HEIGHT)});
    }
    const WindowGeometry monitor = monitorHolding(geometry(), monitors);
    glutPositionWindow(monitor.x, monitor.y);
    glutReshapeWindow(monitor.width, monitor.height);
}

void GlutWindow::reshapeWindow(int width, int height) { glutReshapeWindow(width, height); }

void GlutWindow::positionWindow(int x, int y) { glutPositionWindow(x, y); }

void GlutWindow::presentToDesktop() { applyWindowIdentity(identity); }
