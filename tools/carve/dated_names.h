#pragma once
// Pictures named by the date they were taken (velmora-carve --by-date):
// "2023/2023-07/2023-07-14_09-26-53.jpg" in a folder per year and month, a
// counter for a second that has a picture already ("..._2.jpg"), and
// "undated/MyRestored_0001.jpg" for a picture without a date. Names hold only
// digits, letters, '-', '_' and '.', which Windows and Linux both accept.

#include <string>

#include "carving/carving_scan.h"

// The folder of the pictures without a date.
extern const char kUndatedFolder[];

// The folder ("2023/2023-07") and the name's stem ("2023-07-14_09-26-53")
// for a date taken as the report gives it, YYYY-MM-DDTHH:MM:SS; false for an
// empty date or anything else.
bool DatedPlace(const std::string& taken, std::string* folder, std::string* stem);

// "STEM.jpg" for the first picture of a stem, "STEM_N.jpg" for the Nth.
std::string DatedFileName(const std::string& stem, int counter);

// What the contact sheet heads a month with: "July 2023" for a date taken in
// July 2023, "No date" for none.
std::string MonthHeading(const std::string& taken);

// Creates the file of a picture taken at `taken` ("" for none) under
// `destination`: its folders first, then the first of its names not taken,
// so no file is replaced, also of an earlier run into the same folder.
// `undated_counter` numbers the pictures without a date, as the plain names.
// A `partial` picture's name says so: "..._09-26-53_partial.jpg".
PictureFile CreateDatedPicture(const NativePath& destination, const std::string& taken,
                               int* undated_counter, bool partial = false);
