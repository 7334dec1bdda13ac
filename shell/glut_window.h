#pragma once

#include "program_identity.h"
#include "viewer.h"
#include "window_placement.h"

// The window operations of the key reactions, done by GLUT on the current
// window, which belongs to the program `identity` names and opens where
// `option`, the command line's -geometry, asks.
class GlutWindow : public WindowSystem {
   public:
    GlutWindow(const ProgramIdentity& identity, const GeometryOption& option)
        : identity(identity), option(option) {}
    WindowGeometry initialGeometry() override;
    WindowGeometry geometry() override;
    void enterFullScreen() override;
    void reshapeWindow(int width, int height) override;
    void positionWindow(int x, int y) override;
    void presentToDesktop() override;

   private:
    const ProgramIdentity& identity;
    const GeometryOption option;
};
