#pragma once
// Reads at a given offset, and what a failed read says about the drive.

#include <windows.h>

#include <cstdint>

// ERROR_NO_SUCH_DEVICE, which MinGW's headers lack: what Windows says of a
// device that is no longer there, and what Wine makes of ENXIO.
constexpr DWORD kNoSuchDevice = 433;

// Reads up to `size` bytes at `offset` into `buffer` (sector-aligned for a
// raw device). ERROR_SUCCESS with `*got` bytes, fewer only at the end of the
// input (0 past it); else the system's error.
DWORD ReadAt(HANDLE input, std::uint64_t offset, char* buffer, DWORD size, DWORD* got);

// Whether a read failed with an error that Windows gives only for a device
// that is no longer there (a card pulled out, a reader unplugged), never for
// an unreadable sector.
bool MeansTheDriveIsGone(DWORD error);
