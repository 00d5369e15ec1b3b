#pragma once
// The structural walk that decides where a JPEG stream ends.

#include <cstdint>

// Walks the markers of the JPEG stream that begins at `data[0]` and returns the
// offset just past its end-of-image marker (FF D9), or 0 when the walk meets a
// marker it does not accept or runs out of the `length` bytes first. Reads no
// byte at or beyond `length`; never decodes image data.
std::uint32_t JpegExtent(const std::uint8_t* data, std::uint32_t length);
