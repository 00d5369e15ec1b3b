#include "carving/exif_reader.h"

#include <initializer_list>

namespace {

constexpr std::uint16_t kTagMake = 0x010F;
constexpr std::uint16_t kTagModel = 0x0110;
constexpr std::uint16_t kTagOrientation = 0x0112;
constexpr std::uint16_t kTagExifIfd = 0x8769;
constexpr std::uint16_t kTagDateTimeOriginal = 0x9003;

constexpr std::uint16_t kTypeAscii = 2;
constexpr std::uint16_t kTypeShort = 3;
constexpr std::uint16_t kTypeLong = 4;

constexpr std::size_t kEntrySize = 12;
// Longer texts are cut: a make or model is a few dozen characters.
constexpr std::size_t kLongestText = 128;

// The block with its byte order; every read is checked against its length
// in 64-bit arithmetic, so no offset + size can wrap.
class TiffBlock {
 public:
  TiffBlock(const std::uint8_t* data, std::size_t length) : data_(data), length_(length) {}

  bool ReadByteOrder() {
    if (!Holds(0, 8)) return false;
    if (data_[0] == 'I' && data_[1] == 'I') {
      little_endian_ = true;
    } else if (data_[0] == 'M' && data_[1] == 'M') {
      little_endian_ = false;
    } else {
      return false;
    }
    return U16(2) == 42;
  }

  bool Holds(std::uint64_t offset, std::uint64_t size) const {
    return offset <= length_ && size <= length_ - offset;
  }
  // Callers check Holds first.
  std::uint16_t U16(std::uint64_t offset) const {
    const std::uint8_t* p = data_ + offset;
    return little_endian_ ? static_cast<std::uint16_t>(p[0] | p[1] << 8)
                          : static_cast<std::uint16_t>(p[0] << 8 | p[1]);
  }
  std::uint32_t U32(std::uint64_t offset) const {
    const std::uint8_t* p = data_ + offset;
    return little_endian_
               ? static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
                     static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24
               : static_cast<std::uint32_t>(p[0]) << 24 | static_cast<std::uint32_t>(p[1]) << 16 |
                     static_cast<std::uint32_t>(p[2]) << 8 | static_cast<std::uint32_t>(p[3]);
  }
  const std::uint8_t* At(std::uint64_t offset) const { return data_ + offset; }

 private:
  const std::uint8_t* data_;
  std::size_t length_;
  bool little_endian_ = false;
};

struct Entry {
  std::uint16_t tag;
  std::uint16_t type;
  std::uint32_t count;
  std::uint64_t value_offset;  // where the value lies: in the entry when it fits in 4 bytes
};

// The text of an ASCII entry up to its first NUL, trailing blanks dropped;
// a byte outside printable ASCII becomes '?', so reports stay valid text.
std::string AsciiValue(const TiffBlock& block, const Entry& entry) {
  if (entry.type != kTypeAscii || !block.Holds(entry.value_offset, entry.count)) return {};
  std::string text;
  const std::uint8_t* bytes = block.At(entry.value_offset);
  for (std::uint32_t i = 0; i < entry.count && bytes[i] != 0 && text.size() < kLongestText; ++i) {
    text.push_back(bytes[i] >= 0x20 && bytes[i] < 0x7F ? static_cast<char>(bytes[i]) : '?');
  }
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

// A single SHORT or LONG value, or -1.
std::int64_t NumberValue(const TiffBlock& block, const Entry& entry) {
  if (entry.count != 1) return -1;
  if (entry.type == kTypeShort) return block.U16(entry.value_offset);
  if (entry.type == kTypeLong) return block.U32(entry.value_offset);
  return -1;
}

bool IsDigits(const std::string& text, std::size_t from, std::size_t count) {
  for (std::size_t i = from; i < from + count; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
  }
  return true;
}

int Number(const std::string& text, std::size_t from, std::size_t count) {
  int value = 0;
  for (std::size_t i = from; i < from + count; ++i) value = value * 10 + (text[i] - '0');
  return value;
}

// Days in a month of the Gregorian calendar, February of leap years too.
int DaysIn(int year, int month) {
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : kDays[month - 1];
}

// "YYYY:MM:DD HH:MM:SS" as "YYYY-MM-DDTHH:MM:SS"; empty for the blanks or
// zeros a camera writes when its clock was never set, a day its month does
// not have (pictures are named by this date), or anything else.
std::string IsoDate(const std::string& exif) {
  if (exif.size() != 19 || exif[4] != ':' || exif[7] != ':' || exif[10] != ' ' || exif[13] != ':' ||
      exif[16] != ':') {
    return {};
  }
  for (const std::size_t field : std::initializer_list<std::size_t>{0, 5, 8, 11, 14, 17}) {
    if (!IsDigits(exif, field, field == 0 ? 4 : 2)) return {};
  }
  const int month = Number(exif, 5, 2);
  const int day = Number(exif, 8, 2);
  if (month < 1 || month > 12 || day < 1 || day > DaysIn(Number(exif, 0, 4), month) ||
      Number(exif, 11, 2) > 23 || Number(exif, 14, 2) > 59 || Number(exif, 17, 2) > 59) {
    return {};
  }
  std::string iso = exif;
  iso[4] = '-';
  iso[7] = '-';
  iso[10] = 'T';
  return iso;
}

// Calls `visit` for every entry of the IFD at `offset` that lies wholly in
// the block; an IFD that runs past the end is read as far as it goes.
template <typename Visit>
void ForEachEntry(const TiffBlock& block, std::uint64_t offset, Visit visit) {
  if (!block.Holds(offset, 2)) return;
  const std::uint16_t count = block.U16(offset);
  for (std::uint64_t i = 0; i < count; ++i) {
    const std::uint64_t at = offset + 2 + i * kEntrySize;
    if (!block.Holds(at, kEntrySize)) return;
    Entry entry{block.U16(at), block.U16(at + 2), block.U32(at + 4), at + 8};
    const std::uint64_t unit = entry.type == kTypeShort ? 2 : entry.type == kTypeLong ? 4 : 1;
    if (static_cast<std::uint64_t>(entry.count) * unit > 4) entry.value_offset = block.U32(at + 8);
    visit(entry);
  }
}

}  // namespace

ExifFacts ReadExif(const std::uint8_t* tiff, std::size_t length) {
  ExifFacts facts;
  TiffBlock block(tiff, length);
  if (!block.ReadByteOrder()) return facts;

  std::int64_t exif_ifd = -1;
  ForEachEntry(block, block.U32(4), [&](const Entry& entry) {
    switch (entry.tag) {
      case kTagMake:
        facts.make = AsciiValue(block, entry);
        break;
      case kTagModel:
        facts.model = AsciiValue(block, entry);
        break;
      case kTagOrientation: {
        const std::int64_t value = NumberValue(block, entry);
        if (value >= 1 && value <= 8) facts.orientation = static_cast<std::uint16_t>(value);
        break;
      }
      case kTagExifIfd:
        exif_ifd = NumberValue(block, entry);
        break;
      default:
        break;
    }
  });
  // Only these two IFDs are read, so a pointer back to IFD0 cannot loop.
  if (exif_ifd >= 0) {
    ForEachEntry(block, static_cast<std::uint64_t>(exif_ifd), [&](const Entry& entry) {
      if (entry.tag == kTagDateTimeOriginal) facts.taken = IsoDate(AsciiValue(block, entry));
    });
  }
  return facts;
}
