#pragma once

#include <windows.h>

#include <vector>

// Windows' word that a camera came or went: device interface notifications
// for the camera classes, sent to a window as WM_DEVICECHANGE. Windows says
// which device changed but not what the camera list now is, so the caller
// lists the cameras again.
class DeviceWatch {
   public:
    // Asks Windows to tell `window` of cameras; on the window's thread.
    explicit DeviceWatch(HWND window);
    DeviceWatch(const DeviceWatch&) = delete;
    DeviceWatch& operator=(const DeviceWatch&) = delete;
    ~DeviceWatch();

    // False with the system's reason when Windows tells of no camera class.
    bool watching(unsigned long* error) const;

    // Whether a WM_DEVICECHANGE with these parameters is a camera's arrival
    // or removal. Every top-level window also hears of volumes and ports.
    static bool concernsCameras(WPARAM event, LPARAM data);

   private:
    std::vector<HDEVNOTIFY> registrations_;
    unsigned long error_ = 0;
};
