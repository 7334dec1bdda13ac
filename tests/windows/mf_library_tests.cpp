/*
 * Tests loadMediaFoundation against an in-memory map of DLL names to function tables instead of
 * the system loader. In that map, a function's address is the address of its char entry, so each
 * filled table slot can be compared with the entry it should have come from. The first test checks
 * that every slot is found and that the missing text is cleared. The second removes one DLL or one
 * function and checks the reported name and that the table is left empty. The last test uses the
 * process-wide table.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "mf_library.h"

namespace {

// DLLs by file name, each with its functions; a function's address is that
// of its entry here.
using Functions = std::map<std::string, char>;

// The loader's DLL names must match these keys exactly, because the lookup is a plain std::map
// find.
struct StandInDlls {
    std::map<std::wstring, Functions> dlls = {
        {L"mfplat.dll",
         {{"MFStartup", 0},
          {"MFShutdown", 0},
          {"MFCreateAttributes", 0},
          {"MFCreateMediaType", 0}}},
        {L"mf.dll", {{"MFEnumDeviceSources", 0}, {"MFCreateDeviceSource", 0}}},
        {L"mfreadwrite.dll",
         {{"MFCreateSourceReaderFromMediaSource", 0}, {"MFCreateSourceReaderFromURL", 0}}},
    };

    // The first lambda opens a DLL by returning its Functions map as the module handle, and the
    // second finds a function in that map; either returns null when the name is absent.
    LibraryAccess access() {
        return {[this](const wchar_t* dll) -> void* {
                    const auto found = dlls.find(dll);
                    return found == dlls.end() ? nullptr : &found->second;
                },
                [](void* module, const char* function) -> void* {
                    auto& functions = *static_cast<Functions*>(module);
                    const auto found = functions.find(function);
                    return found == functions.end() ? nullptr : &found->second;
                }};
    }

    // operator[] inserts any name it lacks, so call this only with names already in dlls.
    void* address(const wchar_t* dll, const char* function) { return &dlls[dll][function]; }
};

template <typename Function>
void* address(Function function) {
    // Turns a table slot's function pointer into a plain address, so it can be compared with the
    // map entry the loader handed out.
    return reinterpret_cast<void*>(function);
}

TEST(MediaFoundationLibrary, EachFunctionIsTakenFromItsOwnDll) {
    StandInDlls system;
    MediaFoundation table;
    // Starts non-empty, so a success that leaves the text untouched would fail the check below.
    std::string missing = "not yet";
    ASSERT_TRUE(loadMediaFoundation(system.access(), &table, &missing));
    EXPECT_EQ(missing, "");
    const std::vector<std::pair<void*, void*>> slots = {
        {address(table.startup), system.address(L"mfplat.dll", "MFStartup")},
        {address(table.shutdown), system.address(L"mfplat.dll", "MFShutdown")},
        {address(table.createAttributes), system.address(L"mfplat.dll", "MFCreateAttributes")},
        {address(table.createMediaType), system.address(L"mfplat.dll", "MFCreateMediaType")},
        {address(table.enumDeviceSources), system.address(L"mf.dll", "MFEnumDeviceSources")},
        {address(table.createDeviceSource), system.address(L"mf.dll", "MFCreateDeviceSource")},
        {address(table.createSourceReaderFromMediaSource),
         system.address(L"mfreadwrite.dll", "MFCreateSourceReaderFromMediaSource")},
        {address(table.createSourceReaderFromURL),
         system.address(L"mfreadwrite.dll", "MFCreateSourceReaderFromURL")},
    };
    for (std::size_t i = 0; i < slots.size(); ++i) {
        // The index tells which slot differs, counted in the order of slots above.
        EXPECT_EQ(slots[i].first, slots[i].second) << "function " << i;
    }
}

TEST(MediaFoundationLibrary, WhatIsMissingIsNamedAndNothingIsHalfLoaded) {
    struct Case {
        const wchar_t* dll;
        const char* function;  // null: the whole DLL is missing
        const char* missing;
    };
    // The expected texts spell the DLL names as the loader reports them, which differs in case
    // from the lower-case names it looks up.
    const std::vector<Case> cases = {
        {L"mfplat.dll", nullptr, "MFPlat.DLL"},
        {L"mf.dll", nullptr, "MF.dll"},
        {L"mfreadwrite.dll", nullptr, "MFReadWrite.dll"},
        {L"mfplat.dll", "MFStartup", "MFStartup in MFPlat.DLL"},
        {L"mf.dll", "MFCreateDeviceSource", "MFCreateDeviceSource in MF.dll"},
        {L"mfreadwrite.dll", "MFCreateSourceReaderFromURL",
         "MFCreateSourceReaderFromURL in MFReadWrite.dll"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.missing);
        // A fresh map for each case, so each case removes exactly one thing.
        StandInDlls system;
        if (c.function == nullptr) {
            system.dlls.erase(c.dll);
        } else {
            system.dlls[c.dll].erase(c.function);
        }
        MediaFoundation table;
        std::string missing;
        EXPECT_FALSE(loadMediaFoundation(system.access(), &table, &missing));
        EXPECT_EQ(missing, c.missing);
        // Functions found before the missing one are not left for callers.
        EXPECT_EQ(table.startup, nullptr);
        // This slot comes from the last DLL and startup from the first, so both ends of the table
        // are checked after a failure.
        EXPECT_EQ(table.createSourceReaderFromMediaSource, nullptr);
    }
}

// This uses the real system loader, so it needs Windows with Media Foundation; on failure the
// assertion prints what was missing.
TEST(MediaFoundationLibrary, TheSystemOneIsLoadedOnceWhereWindowsHasIt) {
    const MediaFoundation* system = mediaFoundation();
    ASSERT_NE(system, nullptr) << mediaFoundationMissing();
    EXPECT_EQ(mediaFoundationMissing(), "");
    // The same pointer on a second call shows the table is loaded once and kept.
    EXPECT_EQ(system, mediaFoundation());
}

}  // namespace
