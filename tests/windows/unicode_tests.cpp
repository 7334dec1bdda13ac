#include <gtest/gtest.h>
#include <windows.h>
// After windows.h, whose definitions it needs.
#include <knownfolders.h>

#include <string>
#include <vector>

#include "agent_harness.h"
#include "camera_choice.h"
#include "capture_file.h"
#include "capture_location_win32.h"
#include "frame_writer.h"
#include "path_facts.h"
#include "source_choice.h"
#include "wide_text_win32.h"
#include "windows_test_support.h"

namespace {

// Cyrillic, CJK and a character beyond the 16-bit plane (a surrogate pair in
// UTF-16): no single code page holds them all.
const wchar_t* const wideName = L"Пользователь 用户 \U0001F600";
const std::string utf8Name =
    "\xD0\x9F\xD0\xBE\xD0\xBB\xD1\x8C\xD0\xB7\xD0\xBE\xD0\xB2\xD0\xB0\xD1\x82\xD0\xB5\xD0\xBB\xD1"
    "\x8C \xE7\x94\xA8\xE6\x88\xB7 \xF0\x9F\x98\x80";

TEST(WideText, UserAndCameraNamesConvertBothWaysWhole) {
    EXPECT_EQ(narrowed(wideName), utf8Name);
    EXPECT_EQ(widened(utf8Name), std::wstring(wideName));
    EXPECT_EQ(narrowed(widened(utf8Name)), utf8Name);
    EXPECT_EQ(narrowed(static_cast<const wchar_t*>(nullptr)), "");
    EXPECT_EQ(widened(""), L"");
}

TEST(WideText, AKnownFolderComesAsAnExistingPathOrNotAtAll) {
    const std::string roaming = knownFolder(FOLDERID_RoamingAppData, 0);
    ASSERT_FALSE(roaming.empty());
    const DWORD attributes = GetFileAttributesW(widened(roaming).c_str());
    ASSERT_NE(attributes, INVALID_FILE_ATTRIBUTES) << roaming;
    EXPECT_TRUE(attributes & FILE_ATTRIBUTE_DIRECTORY);
    const KNOWNFOLDERID unknown = {0x6c756d69, 0x7669, 0x7300, {0, 0, 0, 0, 0, 0, 0, 1}};
    EXPECT_EQ(knownFolder(unknown, 0), "");
}

// There are no cameras under Wine: a camera named as Media Foundation names
// it (UTF-16) goes through the same conversion and choice as a real one.
TEST(WideText, ACameraNameSurvivesTheRoundTripToListAndSource) {
    const std::string label = narrowed(L"Камера 相机");
    const std::vector<CameraEntry> entries = {
        {"Integrated Camera", "", true, "\\\\?\\usb#vid_0001&pid_0001#a"},
        {label, "", true, "\\\\?\\usb#vid_0002&pid_0002#b"},
    };
    const std::string listed = cameraListing(entries, "lumigrab");
    EXPECT_NE(listed.find("  2  " + label + "\n"), std::string::npos) << listed;
    const SourceChoice choice = chooseSource(label, entries, systemPathFacts);
    ASSERT_TRUE(choice.ok) << choice.error;
    EXPECT_EQ(choice.cameraIndex, 1);
}

// Where the root of C: refuses files, the agent writes and the visualisers
// read in the user's own folder, whose name may hold any characters: both
// must find it under its real name.
TEST(WideText, BothSidesMeetInAUserFolderNamedOutsideAnyCodePage) {
    TempFolder root, other;
    const std::wstring user = widened(root.path()) + L"\\" + wideName;
    const std::wstring local = user + L"\\AppData";
    ASSERT_TRUE(CreateDirectoryW(user.c_str(), nullptr));
    ASSERT_TRUE(CreateDirectoryW(local.c_str(), nullptr));
    const std::string refusing = other.file("missing");

    char chosen[utf8PathCapacity];
    ASSERT_TRUE(
        chooseCaptureDirectory(refusing.c_str(), narrowed(local).c_str(), chosen, sizeof chosen));
    const std::wstring folder = local + L"\\" + widened(fallbackCaptureFolder);
    EXPECT_EQ(std::string(chosen), narrowed(folder));
    const DWORD attributes = GetFileAttributesW(folder.c_str());
    ASSERT_NE(attributes, INVALID_FILE_ATTRIBUTES) << "no folder under the user's real name";
    EXPECT_TRUE(attributes & FILE_ATTRIBUTE_DIRECTORY);
    EXPECT_TRUE(systemPathFacts(chosen).directory);

    // The agent's writer and the visualisers' reader, frame after frame.
    AtomicFileWriter writer(chosen, captureFileName);
    for (const Bytes& frame : {contract::solidFrame(0, 0, 0xFF), contract::solidFrame(0, 0xFF, 0),
                               contract::solidFrame(0xFF, 0, 0)}) {
        ASSERT_TRUE(writer.replace(frame.data(), frame.size())) << writer.error();
        Bytes read(captureFrameBytes);
        ASSERT_EQ(readCaptureFileIn(chosen, read.data(), read.size()), long(captureFrameBytes));
        EXPECT_EQ(read, frame);
    }
    writer.removeLeftovers();

    // Nothing was made under a name mangled through a code page.
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW((local + L"\\*").c_str(), &found);
    ASSERT_NE(search, INVALID_HANDLE_VALUE);
    std::vector<std::wstring> names;
    do {
        if (found.cFileName != std::wstring(L".") && found.cFileName != std::wstring(L"..")) {
            names.push_back(found.cFileName);
        }
    } while (FindNextFileW(search, &found));
    FindClose(search);
    EXPECT_EQ(names, std::vector<std::wstring>{widened(fallbackCaptureFolder)});

    DeleteFileW((folder + L"\\" + widened(captureFileName)).c_str());
    RemoveDirectoryW(folder.c_str());
    RemoveDirectoryW(local.c_str());
    RemoveDirectoryW(user.c_str());
}

}  // namespace
