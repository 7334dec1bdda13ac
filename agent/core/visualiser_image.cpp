/*
 * Decides whether a process image is a visualiser: the path is split at its last separator, the
 * folder part is compared with the agent's folder and the file name with each program name plus
 * ".exe", all without regard to ASCII case.
 */
#include "visualiser_image.h"

#include <algorithm>
#include <cctype>

namespace {

constexpr const char* programSuffix = ".exe";

bool sameText(const std::string& a, const std::string& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

// Strips every trailing slash or backslash, so "C:\dir\" and "C:\dir" compare equal; a path of
// separators alone becomes empty.
std::string withoutTrailingSeparators(std::string path) {
    while (!path.empty() && (path.back() == '\\' || path.back() == '/')) path.pop_back();
    return path;
}

}  // namespace

bool isVisualiserImage(const std::string& image, const std::string& folder,
                       const std::vector<std::string>& programs) {
    // An image with no separator has no folder to compare, so it is never taken for a visualiser.
    const std::size_t separator = image.find_last_of("\\/");
    if (separator == std::string::npos) return false;
    if (!sameText(withoutTrailingSeparators(image.substr(0, separator)),
                  withoutTrailingSeparators(folder))) {
        return false;
    }
    return isVisualiserName(image.substr(separator + 1), programs);
}

bool isVisualiserName(const std::string& name, const std::vector<std::string>& programs) {
    return std::any_of(programs.begin(), programs.end(), [&](const std::string& program) {
        return sameText(name, program + programSuffix);
    });
}
