// Folders and files the library finds for itself: its own folder, the host
// program's folder, the settings file beside the library. None of these
// functions logs; failures show as the empty text or false.
#pragma once

#include <cstddef>
#include <cstdint>

#include "uzo/UzoString.h"
#include "win32/win32.h"

// The library's own module handle, set when the library is attached to a
// process; null before.
extern HMODULE g_hModule;

// The folder of the module's file without a trailing separator; a null
// handle gives the host program's folder. The empty text when the file name
// cannot be read.
CUzoStringW GetModuleDir(HMODULE module);
// The library's folder: that of g_hModule once it is set, else that of the
// module holding this code.
CUzoStringW GetLibraryDir();
// "ViridOdev.ini" in the library's folder, or the file that the environment
// variable VORNIC_SETTINGS_FILE names when it is set and not empty (so that
// one program can run with settings of its own without changing the file
// that every other user of the folder reads).
CUzoStringW GetSettingsFilePath();

// The user's application-data folder (created when missing), or the empty
// text.
CUzoStringW GetAppDataDir();
bool IsDirectory(const char16_t* path);
// Creates the missing folders along an absolute path, up to its last
// separator: "/a/b/c.txt" creates /a and /a/b, "/a/b/" creates /a and /a/b.
// False for a path that is not absolute (it has no root to start from) or
// when a creation fails.
bool CreateDirectoryChain(const char16_t* path);
bool FileExists(const char16_t* path);
// The four parts of a file's version (major, minor, patch, build), from the
// version record the file carries (win32/win32_version.h); libvornic.so
// carries the project's version. False, with the destination unchanged,
// for a null destination, a file without a record, or a record that is cut
// short or does not check.
bool GetFileVersion(const char16_t* path, uint16_t version[4]);
// Queries version data of size bytes (VerQueryValueW) without reading past
// them: false, with *out and *outLength unchanged, when an argument is
// null, the record claims more bytes than size, or the query fails.
bool SafeVerQueryValue(const void* data, size_t size, const char16_t* query, void** out, uint32_t* outLength);
