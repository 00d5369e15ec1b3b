/*
 * Builds a name from the date a picture was taken and creates its file under the first free one.
 * CreateDatedPicture gets folder and stem from DatedPlace, which cuts them at fixed positions and
 * so depends on HasDateShape passing first. A text that fails the check goes to the undated
 * folder, or under "No date" in MonthHeading. The caller owns the undated counter and must keep it
 * from one call to the next.
 */
#include "tools/carve/dated_names.h"

#include <cerrno>
#include <climits>

const char kUndatedFolder[] = "undated";

namespace {

// The report's dates are checked already; a name is made only from one of
// exactly its shape, so nothing else can reach a file name.
bool HasDateShape(const std::string& taken) {
  static const char kShape[] = "dddd-dd-ddTdd:dd:dd";
  // The array's size counts its closing zero, so 19 characters are asked for; equal lengths also
  // keep kShape[i] in range below.
  if (taken.size() != sizeof kShape - 1) return false;
  for (std::size_t i = 0; i < taken.size(); ++i) {
    const bool digit = taken[i] >= '0' && taken[i] <= '9';
    if (kShape[i] == 'd' ? !digit : taken[i] != kShape[i]) return false;
  }
  return true;
}

// A relative name with '/' between folders, as a path of this system.
NativePath NativeRelative(const std::string& name) {
  NativePath path = PathFromAscii(name.c_str());
  for (PathChar& c : path) {
    if (c == '/') c = kPathSeparator;
  }
  return path;
}

}  // namespace

bool DatedPlace(const std::string& taken, std::string* folder, std::string* stem) {
  if (!HasDateShape(taken)) return false;
  *folder = taken.substr(0, 4) + "/" + taken.substr(0, 7);
  *stem = taken.substr(0, 10) + "_" + taken.substr(11, 2) + "-" + taken.substr(14, 2) + "-" +
          taken.substr(17, 2);
  return true;
}

std::string DatedFileName(const std::string& stem, int counter) {
  return counter <= 1 ? stem + ".jpg" : stem + "_" + std::to_string(counter) + ".jpg";
}

std::string MonthHeading(const std::string& taken) {
  static const char* const kMonths[] = {"January",   "February", "March",    "April",
                                        "May",       "June",     "July",     "August",
                                        "September", "October",  "November", "December"};
  if (!HasDateShape(taken)) return "No date";
  // For "2023-07-14T09:26:53" characters 5 and 6 give 7, and index 6 is July. HasDateShape lets a
  // month 13 through, hence the range test.
  const int month = (taken[5] - '0') * 10 + (taken[6] - '0');
  if (month < 1 || month > 12) return "No date";
  return std::string(kMonths[month - 1]) + " " + taken.substr(0, 4);
}

PictureFile CreateDatedPicture(const NativePath& destination, const std::string& taken,
                               int* undated_counter, bool partial) {
  std::string folder;
  std::string stem;
  const bool dated = DatedPlace(taken, &folder, &stem);
  if (!dated) folder = kUndatedFolder;
  if (partial) stem += "_partial";

  PictureFile picture;
  NativePath folder_path = destination;
  folder_path.push_back(kPathSeparator);
  folder_path += NativeRelative(folder);
  picture.error = CreateFolders(folder_path);
  if (picture.error != 0) {  // a file of that name in the way, say
    picture.path = folder_path;
    picture.name = folder;
    return picture;
  }
  for (int counter = 1;; ++counter) {
    const int number = dated ? counter : *undated_counter + 1;
    // Stops before ++counter could overflow.
    if (number == INT_MAX) {
      picture.error = EEXIST;
      return picture;
    }
    // Stored before the file is tried, so the next picture does not retry a number already found
    // taken.
    if (!dated) *undated_counter = number;
    picture.name = folder + "/" + (dated ? DatedFileName(stem, number) : PictureFileName(number, partial));
    picture.path = destination;
    picture.path.push_back(kPathSeparator);
    picture.path += NativeRelative(picture.name);
    picture.file = CreateExclusive(picture.path, &picture.error);
    // Only a taken name leads to another round; any other result goes back to the caller.
    if (picture.error != EEXIST) return picture;
  }
}
