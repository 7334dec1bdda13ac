// What a fresh camera list tells the policy, after the system said only that
// something changed.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "camera_changes.h"

namespace {

// "name" is a camera whose locator is its name; "name=label" one listed
// under another label.
std::vector<Source> cameras(const std::vector<std::string>& names) {
    std::vector<Source> list;
    for (const std::string& text : names) {
        Source source;
        source.kind = SourceKind::Camera;
        const std::size_t equals = text.find('=');
        source.locator = text.substr(0, equals);
        source.label = equals == std::string::npos ? text : text.substr(equals + 1);
        list.push_back(source);
    }
    return list;
}

std::vector<std::string> locators(const std::vector<Source>& list) {
    std::vector<std::string> out;
    for (const Source& source : list) out.push_back(source.locator);
    return out;
}

struct Case {
    const char* what;
    std::vector<std::string> known, listed;
    std::vector<std::string> removed, added;
};

TEST(CameraChanges, TellsWhatCameAndWentInListOrder) {
    const std::vector<Case> cases = {
        {"nothing", {}, {}, {}, {}},
        {"same list", {"a", "b"}, {"a", "b"}, {}, {}},
        {"same cameras in another order", {"a", "b"}, {"b", "a"}, {}, {}},
        {"first camera", {}, {"a"}, {}, {"a"}},
        {"last camera gone", {"a"}, {}, {"a"}, {}},
        {"one plugged in beside others", {"a", "c"}, {"a", "b", "c"}, {}, {"b"}},
        {"several in one notice", {"a"}, {"c", "a", "b"}, {}, {"c", "b"}},
        {"one swapped for another", {"a", "b"}, {"a", "c"}, {"b"}, {"c"}},
        {"all gone", {"a", "b", "c"}, {}, {"a", "b", "c"}, {}},
        {"renamed is the same camera", {"a=Old"}, {"a=New"}, {}, {}},
        {"listed twice comes once", {}, {"a", "a"}, {}, {"a"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const CameraChanges changes = cameraChanges(cameras(c.known), cameras(c.listed));
        EXPECT_EQ(locators(changes.removed), c.removed);
        EXPECT_EQ(locators(changes.added), c.added);
    }
}

}  // namespace
