#pragma once
// The file dd writes.

#include <windows.h>

#include <cstdint>
#include <string>

// Creates `path`, or opens it keeping its first `keep` bytes and dropping
// the rest, and places the writing position at `keep`. A device such as NUL
// is written from where it stands. False with a one-line `error`.
bool OpenOutput(const std::wstring& path, std::uint64_t keep, HANDLE* output, std::wstring* error);
