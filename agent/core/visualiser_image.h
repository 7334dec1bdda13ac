#pragma once

#include <string>
#include <vector>

// Whether a process whose image is `image` (a full Windows path) is one of
// this build's visualisers: one of `programs` (names without ".exe") lying in
// `folder`, the agent's own folder, as the zip and the installer put them.
// Windows compares names without regard to case.
bool isVisualiserImage(const std::string& image, const std::string& folder,
                       const std::vector<std::string>& programs);

// The name part of that test alone: whether an image's file name is one of
// `programs` with ".exe", in any case.
bool isVisualiserName(const std::string& name, const std::vector<std::string>& programs);
