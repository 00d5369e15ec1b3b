#pragma once
// Whether a destination folder lies on the drive the carver reads: writing
// there could overwrite the very space where deleted pictures still lie.

#include <string>

#include "carving/native_file.h"

// Empty when `destination` (which need not exist yet) is safe to write to
// while `image` is read; otherwise why not, as a short phrase such as "on the
// drive being read". On Linux: the same block device as IMAGE or one of its
// partitions, or inside a mount of IMAGE (or of one of its partitions) as the
// mount table names it: a loop mount of the very file, or a FUSE mount such
// as ntfs-3g's. On Windows: the volume of a raw drive such as \\.\E:, or its
// disk, however either is spelt.
std::string DestinationOnSource(const NativePath& image, const NativePath& destination);
