/*
 * Registers a window for device interface arrivals and removals in three camera classes, one
 * registration per class. The registrations are made in the constructor and released in the
 * destructor. watching reports success when at least one class took. concernsCameras picks the
 * camera messages out of the window's WM_DEVICECHANGE traffic.
 */
#include "device_watch_win32.h"

#include <dbt.h>
#include <ks.h>
#include <ksmedia.h>

#include <cstddef>

namespace {

// The classes Media Foundation lists cameras from: Windows 10's camera
// class, and the capture and video classes that older drivers use alone.
const GUID cameraClasses[] = {
    {STATIC_KSCATEGORY_VIDEO_CAMERA},
    {STATIC_KSCATEGORY_CAPTURE},
    {STATIC_KSCATEGORY_VIDEO},
};

}  // namespace

DeviceWatch::DeviceWatch(HWND window) {
    for (const GUID& cameraClass : cameraClasses) {
        // Zeroed so the filter matches on class alone, with an empty dbcc_name.
        DEV_BROADCAST_DEVICEINTERFACE_W filter = {};
        filter.dbcc_size = sizeof filter;
        filter.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
        filter.dbcc_classguid = cameraClass;
        HDEVNOTIFY registration =
            RegisterDeviceNotificationW(window, &filter, DEVICE_NOTIFY_WINDOW_HANDLE);
        if (registration != nullptr) {
            registrations_.push_back(registration);
        } else {
            // Only the last failure's code is kept.
            error_ = GetLastError();
        }
    }
}

DeviceWatch::~DeviceWatch() {
    for (HDEVNOTIFY registration : registrations_) UnregisterDeviceNotification(registration);
}

bool DeviceWatch::watching(unsigned long* error) const {
    // The error is written only when no class registered; a partial success returns true and
    // leaves it untouched.
    if (registrations_.empty()) *error = error_;
    return !registrations_.empty();
}

bool DeviceWatch::concernsCameras(WPARAM event, LPARAM data) {
    // Other events, such as queries and removals still pending, carry no interface to check.
    if (event != DBT_DEVICEARRIVAL && event != DBT_DEVICEREMOVECOMPLETE) return false;
    const auto* header = reinterpret_cast<const DEV_BROADCAST_HDR*>(data);
    if (header == nullptr || header->dbch_devicetype != DBT_DEVTYP_DEVICEINTERFACE ||
        header->dbch_size < offsetof(DEV_BROADCAST_DEVICEINTERFACE_W, dbcc_name)) {
        return false;
    }
    const auto* device = reinterpret_cast<const DEV_BROADCAST_DEVICEINTERFACE_W*>(data);
    for (const GUID& cameraClass : cameraClasses) {
        if (IsEqualGUID(device->dbcc_classguid, cameraClass)) return true;
    }
    return false;
}
