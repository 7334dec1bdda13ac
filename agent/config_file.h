#pragma once

#include <string>

// The user's file of the agent's remembered choices (agent_config.h), in
// the configuration folder the system gives users: $XDG_CONFIG_HOME/lumigrab
// (config_file_posix.cpp), %APPDATA%\lumigrab (config_file_win32.cpp).
struct ConfigFile {
    // Empty when the system names no such folder.
    static std::string path();
    // The file's text, empty when there is none; false with a reason when
    // it exists but cannot be read.
    static bool read(std::string* text, std::string* error);
    // Replaces the file whole, making its folder when needed; false with a
    // reason.
    static bool write(const std::string& text, std::string* error);
};
