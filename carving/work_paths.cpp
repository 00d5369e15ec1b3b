#include "carving/work_paths.h"

namespace {

NativePath Join(const NativePath& folder, const char* name) {
  NativePath path = folder;
  if (path.empty() || path.back() != kPathSeparator) path.push_back(kPathSeparator);
  return path + PathFromAscii(name);
}

}  // namespace

NativePath WorkFolderOf(const NativePath& temp_folder) { return Join(temp_folder, "RodAdozeRido"); }

NativePath WorkImagePathOf(const NativePath& temp_folder) {
  return Join(WorkFolderOf(temp_folder), "Fennick.img");
}
