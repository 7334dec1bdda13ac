/*
 * Resolves the Media Foundation functions the agent needs from three DLLs into one table, loading
 * each DLL in turn and taking its functions by name until the first DLL or function that cannot be
 * found. The result is all or nothing: every entry filled, or an empty table with a text naming
 * the first thing missing. The load and find steps come from a LibraryAccess. mediaFoundation()
 * and mediaFoundationMissing() share one load from the system folder, made on the first call to
 * either.
 */
#include "mf_library.h"

#include <windows.h>

namespace {

struct Dll {
    const wchar_t* file;
    const char* name;  // as Windows spells it
};
constexpr Dll mfplat = {L"mfplat.dll", "MFPlat.DLL"};
constexpr Dll mf = {L"mf.dll", "MF.dll"};
constexpr Dll mfreadwrite = {L"mfreadwrite.dll", "MFReadWrite.dll"};

// Takes the functions one by one, until the first that is missing.
class Filler {
   public:
    explicit Filler(const LibraryAccess& access) : access_(access) {}

    void open(const Dll& dll) {
        dll_ = dll;
        // After a miss, later DLLs are not loaded at all. If mfplat.dll fails to load, the text
        // becomes "MFPlat.DLL", and mf.dll and mfreadwrite.dll are never tried.
        module_ = missing_.empty() ? access_.load(dll.file) : nullptr;
        if (module_ == nullptr && missing_.empty()) missing_ = dll.name;
    }

    template <typename Function>
    void take(const char* name, Function* slot) {
        // Once something is missing, each later take returns here. This keeps the first miss as
        // the one reported, and no lookup runs on a null module.
        if (!missing_.empty()) return;
        void* address = access_.find(module_, name);
        if (address == nullptr) {
            // For example, "MFCreateDeviceSource in MF.dll".
            missing_ = std::string(name) + " in " + dll_.name;
            return;
        }
        *slot = reinterpret_cast<Function>(address);
    }

    const std::string& missing() const { return missing_; }

   private:
    const LibraryAccess& access_;
    Dll dll_ = {};
    void* module_ = nullptr;
    std::string missing_;
};

struct Loaded {
    MediaFoundation table;
    bool complete = false;
    std::string missing;
};

const Loaded& systemLoad() {
    // The system folder alone: a DLL of the same name beside the program or
    // in the current folder must not stand in for Windows' own.
    static const Loaded loaded = [] {
        const LibraryAccess system = {
            [](const wchar_t* dll) -> void* {
                return LoadLibraryExW(dll, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
            },
            [](void* module, const char* function) {
                return reinterpret_cast<void*>(GetProcAddress(HMODULE(module), function));
            }};
        Loaded result;
        result.complete = loadMediaFoundation(system, &result.table, &result.missing);
        return result;
    }();
    return loaded;
}

}  // namespace

bool loadMediaFoundation(const LibraryAccess& access, MediaFoundation* table,
                         std::string* missing) {
    MediaFoundation found;
    Filler filler(access);
    filler.open(mfplat);
    filler.take("MFStartup", &found.startup);
    filler.take("MFShutdown", &found.shutdown);
    filler.take("MFCreateAttributes", &found.createAttributes);
    filler.take("MFCreateMediaType", &found.createMediaType);
    filler.open(mf);
    filler.take("MFEnumDeviceSources", &found.enumDeviceSources);
    filler.take("MFCreateDeviceSource", &found.createDeviceSource);
    filler.open(mfreadwrite);
    filler.take("MFCreateSourceReaderFromMediaSource", &found.createSourceReaderFromMediaSource);
    filler.take("MFCreateSourceReaderFromURL", &found.createSourceReaderFromURL);
    *missing = filler.missing();
    *table = missing->empty() ? found : MediaFoundation{};
    return missing->empty();
}

const MediaFoundation* mediaFoundation() {
    const Loaded& loaded = systemLoad();
    // Null whenever any DLL or function was missing; the reason is then in
    // mediaFoundationMissing().
    return loaded.complete ? &loaded.table : nullptr;
}

std::string mediaFoundationMissing() { return systemLoad().missing; }

std::string mediaFeaturePackAdvice(const std::string& missing) {
    return "cameras and video files need Windows' Media Feature Pack, which is missing here (no " +
           missing + "); add it in Settings, Apps, Optional features";
}
