#pragma once

#include <string>
#include <vector>

// Whether a process whose image is `image` (a full Windows path) is one of
// this build's visualisers: one of `programs` (names without ".exe") lying in
// `folder`, the agent's own folder, as the zip and the installer put them.
// Windows compares names without regard to case.
bool isVisualiserImage(const std::string& image, const std::string& folder,
                       const std::vector<std::string>& programs);
