/*
 * Turns the command line into a CopyOperands, stopping at the first fault with a one-line error.
 * ParseOperands resets the result and passes each argument except --map to ParseOne, which hands
 * conv= to ParseConversions and numbers to ParseSize. Checks that involve several operands wait
 * until all arguments are read, so their order does not matter. A repeated if=, of=, --map or
 * number replaces the earlier one. After a failure the result may be partly filled.
 */
#include "tools/dd/operands.h"

#include <limits>

// Takes decimal digits and at most one suffix letter: "4k" gives 4 * 1024 = 4096. Only k may be in
// either case. On failure `value` is left as it was.
bool ParseSize(const std::wstring& text, std::uint64_t* value) {
  std::size_t digits = 0;
  std::uint64_t number = 0;
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  for (; digits < text.size() && text[digits] >= L'0' && text[digits] <= L'9'; ++digits) {
    const std::uint64_t digit = static_cast<std::uint64_t>(text[digits] - L'0');
    // Tested before multiplying, since unsigned arithmetic would wrap silently and a huge number
    // would pass as a small one.
    if (number > (kMax - digit) / 10) return false;
    number = number * 10 + digit;
  }
  if (digits == 0) return false;
  const std::wstring suffix = text.substr(digits);
  std::uint64_t unit = 1;
  if (suffix == L"k" || suffix == L"K") {
    unit = std::uint64_t{1} << 10;
  } else if (suffix == L"M") {
    unit = std::uint64_t{1} << 20;
  } else if (suffix == L"G") {
    unit = std::uint64_t{1} << 30;
  } else if (!suffix.empty()) {
    return false;
  }
  if (number > kMax / unit) return false;
  *value = number * unit;
  return true;
}

namespace {

// conv= takes noerror and sync, in either order, and only together: noerror
// alone would drop what cannot be read and shift every later byte, sync alone
// would pad the last block past the input's end.
bool ParseConversions(const std::wstring& value, CopyOperands* operands, std::wstring* error) {
  bool noerror = false, sync = false;
  std::size_t from = 0;
  // The bound includes the end of the text so that an empty last name is still seen: "noerror,"
  // comes round with from = 8 = size and is refused, while "noerror,sync" leaves the loop with
  // from = 13.
  while (from <= value.size()) {
    std::size_t comma = value.find(L',', from);
    if (comma == std::wstring::npos) comma = value.size();
    const std::wstring name = value.substr(from, comma - from);
    if (name == L"noerror") {
      noerror = true;
    } else if (name == L"sync") {
      sync = true;
    } else {
      *error = L"unrecognized conversion '" + name + L"' in 'conv=" + value +
               L"': only conv=noerror,sync is taken";
      return false;
    }
    from = comma + 1;
  }
  if (!noerror || !sync) {
    *error = L"conv=" + value + L" is taken only as conv=noerror,sync";
    return false;
  }
  operands->noerror = true;
  return true;
}

bool ParseOne(const std::wstring& argument, CopyOperands* operands, std::wstring* error) {
  if (argument == L"--progress") {
    operands->progress = true;
    return true;
  }
  // Split at the first equals sign, so a file name may itself contain one.
  const std::size_t equals = argument.find(L'=');
  if (equals == std::wstring::npos || equals == 0) {
    *error = L"unrecognized operand '" + argument + L"'";
    return false;
  }
  const std::wstring name = argument.substr(0, equals);
  const std::wstring value = argument.substr(equals + 1);
  if (name == L"conv") return ParseConversions(value, operands, error);
  if (name == L"if" || name == L"of") {
    if (value.empty()) {
      *error = L"no file name in '" + argument + L"'";
      return false;
    }
    (name == L"if" ? operands->input : operands->output) = value;
    return true;
  }
  std::uint64_t* slot = nullptr;
  if (name == L"bs") slot = &operands->block_size;
  if (name == L"count") slot = &operands->count;
  if (name == L"skip") slot = &operands->skip;
  if (name == L"seek") slot = &operands->seek;
  if (slot == nullptr) {
    *error = L"unrecognized operand '" + argument + L"'";
    return false;
  }
  if (!ParseSize(value, slot)) {
    *error = L"invalid number in '" + argument + L"'";
    return false;
  }
  // Set apart from the number because count=0 is a real request for no blocks, unlike no count= at
  // all.
  if (name == L"count") operands->count_given = true;
  // ParseSize has already stored the number, so the range is checked in place. Refusing 0 also
  // keeps it from the divisions in ParseOperands.
  if (name == L"bs" && (*slot == 0 || *slot > kMaxBlockSize)) {
    *error = L"bs must be from 1 to 1G bytes, not '" + value + L"'";
    return false;
  }
  return true;
}

}  // namespace

bool ParseOperands(int argc, const wchar_t* const* argv, CopyOperands* operands,
                   std::wstring* error) {
  *operands = CopyOperands{};
  for (int i = 1; i < argc; ++i) {
    // Handled here and not in ParseOne because it uses up the following argument as well.
    if (std::wstring(argv[i]) == L"--map") {
      if (i + 1 == argc || argv[i + 1][0] == L'\0') {
        *error = L"--map needs the name of the map file";
        return false;
      }
      operands->map = argv[++i];
      continue;
    }
    if (!ParseOne(argv[i], operands, error)) return false;
  }
  if (operands->input.empty()) {
    *error = L"missing operand if=INPUT";
    return false;
  }
  if (operands->output.empty()) {
    *error = L"missing operand of=OUTPUT";
    return false;
  }
  if (!operands->map.empty() && !operands->noerror) {
    *error = L"--map is written by a copy with conv=noerror,sync";
    return false;
  }
  if (!operands->map.empty() && operands->map == operands->output) {
    *error = L"the map and of= need names of their own";
    return false;
  }
  // Offsets in bytes must fit 63 bits, as the file functions take them.
  constexpr std::uint64_t kMaxOffset = std::uint64_t{1} << 62;
  // Dividing the bound avoids a product that could wrap: with bs=512, skip may be at most 2^62 /
  // 2^9 = 2^53 blocks.
  if (operands->skip > kMaxOffset / operands->block_size ||
      operands->seek > kMaxOffset / operands->block_size) {
    *error = L"skip= or seek= lies beyond the largest file offset";
    return false;
  }
  return true;
}
