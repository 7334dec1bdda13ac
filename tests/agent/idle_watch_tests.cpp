/*
 * Tests two agent helpers against tables of cases. The first is an idle watch: it is started at a
 * given time and told at each later moment whether a visualiser was seen, and it must report
 * stopping only once ten seconds have passed with none seen. The second is a matcher that accepts
 * an executable path only when the path names one of the listed programs directly inside the given
 * folder, with letter case ignored.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "idle_watch.h"
#include "visualiser_image.h"

namespace {

// One call to the watch: the time passed in, whether a visualiser was seen at that moment, and
// what idle must return.
struct Look {
    double at;
    bool seen;
    bool stops;
};

// Replays the looks in order on a fresh watch started at start; the trace name and the time in
// each message show which sequence and which look failed.
void play(const char* name, double start, const std::vector<Look>& looks) {
    SCOPED_TRACE(name);
    IdleWatch watch(start);
    for (const Look& look : looks) {
        EXPECT_EQ(watch.idle(look.seen, look.at), look.stops) << "at " << look.at;
    }
}

TEST(IdleWatch, StopsTenSecondsAfterTheLastVisualiserWasSeen) {
    // With no sighting, the start time counts as the last one: 110 is exactly ten seconds after
    // 100, and that boundary itself stops.
    play("none ever", 100, {{101, false, false}, {109.9, false, false}, {110, false, true}});
    play("seen, then gone", 100,
         {{101, true, false}, {105, true, false}, {114.9, false, false}, {115, false, true}});
    // The unseen look at 110 is only nine seconds after 101, so the watch keeps running. The
    // sighting at 110.5 restarts the count, so 120 (9.5 seconds later) runs on and 120.5 (exactly
    // ten seconds later) stops.
    play("back in time", 100,
         {{101, true, false},
          {110, false, false},
          {110.5, true, false},
          {120, false, false},
          {120.5, false, true}});
    // Gaps between looks do not matter while each look sees a visualiser; at 139 the last
    // sighting, at 130, is only nine seconds old.
    play("seen on every look", 100,
         {{110, true, false}, {120, true, false}, {130, true, false}, {139, false, false}});
}

TEST(VisualiserImage, OnlyTheBuildsProgramsBesideTheAgent) {
    const std::vector<std::string> programs = {"colorspace", "planes", "tunnel"};
    const std::string folder = "C:\\Users\\Ана\\lumivis";
    struct Case {
        const char* image;
        bool visualiser;
    };
    // Rejected cases: an unlisted program, extra text after .exe, a subfolder, the parent folder,
    // another drive, a bare name and an empty path.
    const std::vector<Case> cases = {
        {"C:\\Users\\Ана\\lumivis\\planes.exe", true},
        {"c:\\users\\Ана\\LUMIVIS\\Tunnel.EXE", true},
        {"C:\\Users\\Ана\\lumivis\\lumigrab.exe", false},
        {"C:\\Users\\Ана\\lumivis\\teapot.exe", false},
        {"C:\\Users\\Ана\\lumivis\\planes.exe.bak", false},
        {"C:\\Users\\Ана\\lumivis\\old\\planes.exe", false},
        {"C:\\Users\\Ана\\planes.exe", false},
        {"D:\\games\\planes.exe", false},
        {"planes.exe", false},
        {"", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(isVisualiserImage(c.image, folder, programs), c.visualiser) << c.image;
    // A trailing separator on the folder must not change the match.
    EXPECT_TRUE(isVisualiserImage("C:\\Users\\Ана\\lumivis\\planes.exe", folder + "\\", programs));
}

}  // namespace
