/*
 * The image path builds on the folder function, so the two cannot disagree.
 */
#include "carving/work_paths.h"

NativePath WorkFolderOf(const NativePath& temp_folder) {
  return JoinPath(temp_folder, PathFromAscii("RodAdozeRido"));
}

NativePath WorkImagePathOf(const NativePath& temp_folder) {
  return JoinPath(WorkFolderOf(temp_folder), PathFromAscii("Fennick.img"));
}
