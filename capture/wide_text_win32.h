#pragma once

#include <windows.h>
// After windows.h, whose definitions it needs.
#include <shtypes.h>

#include <cstddef>
#include <string>

// Text is UTF-8 throughout the programs, so that any user's, folder's or
// camera's name survives; Windows takes and gives it as UTF-16 through its
// wide (W) functions, and these convert at that edge. Text that is not
// valid comes out with replacement characters rather than not at all.
std::wstring widened(const std::string& utf8);
std::string narrowed(const wchar_t* utf16);
std::string narrowed(const std::wstring& utf16);

// A known folder's path (SHGetKnownFolderPath with `flags`) in UTF-8; empty
// when the system names none.
std::string knownFolder(REFKNOWNFOLDERID folder, DWORD flags);

// Room for any path of up to MAX_PATH (260) UTF-16 units once it is in
// UTF-8, which takes up to three bytes for each.
constexpr std::size_t utf8PathCapacity = 260 * 3;
