#pragma once
// The structural walk that decides where a JPEG stream ends.

#include <array>
#include <cstdint>

// Walks the markers of the JPEG stream that begins at `data[0]` and returns the
// offset just past its end-of-image marker (FF D9), or 0 when the walk meets a
// marker it does not accept or runs out of the `length` bytes first. Reads no
// byte at or beyond `length`; never decodes image data.
std::uint32_t JpegExtent(const std::uint8_t* data, std::uint32_t length);

// What the walk does at a marker: skip its segment, step over it, go on into
// entropy-coded data (a restart marker, or after a scan header), end, or
// reject. Shared with the walk that remembers chains (marker_chains).
enum class MarkerAction : std::uint8_t { kSkipSegment, kStepOver, kRestart, kStartOfScan, kEndOfImage, kReject };
extern const std::array<MarkerAction, 256> kMarkerActionOf;  // by the byte after FF
inline MarkerAction MarkerActionFor(std::uint8_t first, std::uint8_t second) {
  return first == 0xFF ? kMarkerActionOf[second] : MarkerAction::kReject;
}
