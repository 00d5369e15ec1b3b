/*
 * Turns the carver's command-line arguments into a CarveOptions and tells the caller what to do
 * next. ParseCarveArguments walks the arguments once, left to right; the TakeValue helpers move
 * its index on when an option's value is a separate argument. Numbers go through ParseWhole, which
 * checks digits and an upper limit, while ParseByteCount and ParseDimensions add suffixes and the
 * WIDTHxHEIGHT form. The first bad argument ends the walk, and options stored before it stay set.
 */
#include "tools/carve/carve_options.h"

#include <cstddef>

namespace {

// Reads text[from, to) as plain decimal digits; an empty range, a sign or a space fails. On
// failure `*value` may hold a partial number. `limit` must be at least 9, because limit - digit is
// unsigned and would wrap.
bool ParseWhole(const std::string& text, std::size_t from, std::size_t to, std::uint64_t limit,
                std::uint64_t* value) {
  if (from >= to) return false;
  *value = 0;
  for (std::size_t i = from; i < to; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    const auto digit = static_cast<std::uint64_t>(text[i] - '0');
    // Tested before multiplying, so the sum cannot overflow. With limit 16, "17" has value 1 at
    // digit 7: (16 - 7) / 10 is 0, so it is refused; for "16", (16 - 6) / 10 is 1 and it passes.
    if (*value > (limit - digit) / 10) return false;  // would pass the limit
    *value = *value * 10 + digit;
  }
  return true;
}

// `--name VALUE` or `--name=VALUE`: true when `argument` is the option;
// `*value` is then set, or `*missing` when no value follows.
bool TakeValue(const std::vector<NativePath>& arguments, std::size_t* index, const char* name,
               NativePath* value, bool* missing) {
  const NativePath option = PathFromAscii(name);
  const NativePath& argument = arguments[*index];
  if (argument == option) {
    // The next argument is taken as the value even if it begins with '-'. Advancing the caller's
    // index keeps the loop from reading it again as an option.
    if (*index + 1 >= arguments.size()) {
      *missing = true;
    } else {
      *value = arguments[++*index];
    }
    return true;
  }
  // The '=' must follow the name directly, so "--mapx" is not "--map". "--map=" matches with an
  // empty value and leaves `*missing` false.
  if (argument.size() > option.size() && argument.compare(0, option.size(), option) == 0 &&
      argument[option.size()] == '=') {
    *value = argument.substr(option.size() + 1);
    return true;
  }
  return false;
}

// The options that take a file name, longest first where one begins
// another ("--map" and "--image-map" do not, but the order keeps it so).
constexpr const char* kFileOptions[] = {"--report", "--html", "--image-map", "--map"};

// Any name not tested here lands in `map`, so a new entry in kFileOptions needs its own branch.
NativePath* FileOption(CarveOptions* options, const std::string& name) {
  if (name == "--report") return &options->report;
  if (name == "--html") return &options->html;
  if (name == "--image-map") return &options->image_map;
  return &options->map;
}

// The name of the file option `arguments[*index]` is, or nullptr.
const char* TakeFileName(const std::vector<NativePath>& arguments, std::size_t* index,
                         NativePath* value, bool* missing) {
  for (const char* name : kFileOptions) {
    if (TakeValue(arguments, index, name, value, missing)) return name;
  }
  return nullptr;
}

}  // namespace

bool ParseByteCount(const std::string& text, std::uint64_t* bytes) {
  std::size_t digits = text.size();
  unsigned shift = 0;
  if (!text.empty()) {
    switch (text.back()) {
      case 'k':
      case 'K':
        shift = 10;
        break;
      case 'M':
        shift = 20;
        break;
      case 'G':
        shift = 30;
        break;
      default:
        break;
    }
    // A lone "k" leaves no digits, which ParseWhole refuses.
    if (shift != 0) --digits;
  }
  std::uint64_t count;
  // Shifting the limit down first means count << shift loses no bits: "64k" gives 64 << 10 =
  // 65536.
  if (!ParseWhole(text, 0, digits, UINT64_MAX >> shift, &count)) return false;
  *bytes = count << shift;
  return true;
}

bool ParseDimensions(const std::string& text, std::uint32_t* width, std::uint32_t* height) {
  const std::size_t x = text.find_first_of("xX");
  std::uint64_t w, h;
  // The npos test must come first, since x + 1 would wrap to 0. A second 'x' falls into the height
  // and fails as a non-digit.
  if (x == std::string::npos || !ParseWhole(text, 0, x, 65535, &w) ||
      !ParseWhole(text, x + 1, text.size(), 65535, &h) || w == 0 || h == 0) {
    return false;
  }
  *width = static_cast<std::uint32_t>(w);
  *height = static_cast<std::uint32_t>(h);
  return true;
}

CommandLine ParseCarveArguments(const std::vector<NativePath>& arguments, CarveOptions* options,
                                std::string* problem) {
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const NativePath& argument = arguments[i];
    NativePath value;
    bool missing = false;
    if (argument.size() < 2 || argument[0] != '-') {  // "-" is a file name
      options->operands.push_back(argument);
    } else if (argument == PathFromAscii("-h") || argument == PathFromAscii("--help")) {
      return CommandLine::kHelp;
    } else if (argument == PathFromAscii("--version")) {
      return CommandLine::kVersion;
    } else if (argument == PathFromAscii("-v") || argument == PathFromAscii("--verbose")) {
      options->verbose = true;
    } else if (argument == PathFromAscii("--by-date")) {
      options->by_date = true;
    } else if (argument == PathFromAscii("--decode")) {
      options->decode = true;
    } else if (const char* name = TakeFileName(arguments, &i, &value, &missing)) {
      if (missing || value.empty()) {
        *problem = std::string(name) + " needs a file name";
        return CommandLine::kWrongUsage;
      }
      *FileOption(options, name) = value;
    } else if (TakeValue(arguments, &i, "--min-size", &value, &missing)) {
      if (missing || !ParseByteCount(PathToUtf8(value), &options->min_size)) {
        *problem = "--min-size needs a byte count such as 4096, 64k or 2M";
        return CommandLine::kWrongUsage;
      }
      // A separate flag, so that "--min-size 0" still differs from the option not being given.
      options->size_filter = true;
    } else if (TakeValue(arguments, &i, "--threads", &value, &missing)) {
      std::uint64_t threads = 0;
      const std::string text = PathToUtf8(value);
      // 0 is refused here because in CarveOptions it stands for the automatic count.
      if (missing || !ParseWhole(text, 0, text.size(), 16, &threads) || threads == 0) {
        *problem = "--threads needs a count from 1 to 16";
        return CommandLine::kWrongUsage;
      }
      options->threads = static_cast<unsigned>(threads);
    } else if (TakeValue(arguments, &i, "--min-dimensions", &value, &missing)) {
      if (missing ||
          !ParseDimensions(PathToUtf8(value), &options->min_width, &options->min_height)) {
        *problem = "--min-dimensions needs WIDTHxHEIGHT such as 640x480";
        return CommandLine::kWrongUsage;
      }
      options->dimension_filter = true;
    } else {
      *problem = "unknown option " + PathToUtf8(argument);
      return CommandLine::kWrongUsage;
    }
  }
  // Checked only after the loop, so --help and --version work without operands.
  if (options->operands.size() != 2) {
    *problem = "expected IMAGE and DESTDIR";
    return CommandLine::kWrongUsage;
  }
  return CommandLine::kCarve;
}
