#include <windows.h>

#include "path_facts.h"
#include "wide_text_win32.h"

// Windows names its cameras, not device files, so no path is a camera.
PathFacts systemPathFacts(const std::string& path) {
    PathFacts facts;
    const DWORD attributes = GetFileAttributesW(widened(path).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return facts;
    facts.exists = true;
    facts.directory = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    return facts;
}
