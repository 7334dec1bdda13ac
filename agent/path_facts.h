#pragma once

#include <string>

#include "source_choice.h"

// What the system's file system says of a path (path_facts_posix.cpp,
// path_facts_win32.cpp).
PathFacts systemPathFacts(const std::string& path);
