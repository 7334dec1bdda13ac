#pragma once

#include <mfapi.h>
#include <mfidl.h>
#include <mfreadwrite.h>

#include <functional>
#include <string>

// Media Foundation's functions that the agent calls, looked up at run time:
// Windows' N editions have no Media Foundation until the user adds the Media
// Feature Pack, and there a program that imports it is refused before it
// starts. Without it the agent still runs, with its built-in pictures.
struct MediaFoundation {
    decltype(&::MFStartup) startup = nullptr;
    decltype(&::MFShutdown) shutdown = nullptr;
    decltype(&::MFCreateAttributes) createAttributes = nullptr;
    decltype(&::MFCreateMediaType) createMediaType = nullptr;
    decltype(&::MFEnumDeviceSources) enumDeviceSources = nullptr;
    decltype(&::MFCreateDeviceSource) createDeviceSource = nullptr;
    decltype(&::MFCreateSourceReaderFromMediaSource) createSourceReaderFromMediaSource = nullptr;
    decltype(&::MFCreateSourceReaderFromURL) createSourceReaderFromURL = nullptr;
};

// Where the functions come from: the system's loader, or a test's stand-in.
struct LibraryAccess {
    // The DLL of that name, null when there is none.
    std::function<void*(const wchar_t* dll)> load;
    // The function of that name in a DLL that load() gave.
    std::function<void*(void* module, const char* function)> find;
};

// Fills `table` from MFPlat.DLL, MF.dll and MFReadWrite.dll. False when any
// function cannot be had, with what is missing ("MF.dll", or
// "MFEnumDeviceSources in MF.dll") in `missing`; `table` is then left empty.
bool loadMediaFoundation(const LibraryAccess& access, MediaFoundation* table, std::string* missing);

// The system's Media Foundation, loaded from the system folder alone on
// first use; null when it is missing, as mediaFoundationMissing() says.
const MediaFoundation* mediaFoundation();
std::string mediaFoundationMissing();

// What the user is told when Media Foundation is missing, `missing` saying
// what exactly.
std::string mediaFeaturePackAdvice(const std::string& missing);
