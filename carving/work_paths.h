#pragma once
// Where a recovery keeps its temporary raw image: a folder of its own under
// the user's temporary folder.

#include "carving/native_file.h"

// "<temp>\RodAdozeRido", one separator at the join.
NativePath WorkFolderOf(const NativePath& temp_folder);

// "<temp>\RodAdozeRido\Fennick.img", one separator at each join.
NativePath WorkImagePathOf(const NativePath& temp_folder);
