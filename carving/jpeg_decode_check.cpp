#include "carving/jpeg_decode_check.h"

#include <algorithm>
#include <cstring>

namespace {

// So many blocks of one component in a row with all 63 AC coefficients
// nonzero end the picture: zeros and many foreign bytes decode like that with the usual
// tables, and no encoder's picture of a scene does.
constexpr std::uint32_t kDenseBlocksLimit = 24;
// Larger frames than any camera makes are taken for a damaged header: their
// tables of blocks would cost hundreds of MiB for every such candidate.
constexpr std::uint64_t kMaxPixels = std::uint64_t{1} << 26;

std::uint32_t CeilDiv(std::uint32_t a, std::uint32_t b) { return (a + b - 1) / b; }

// Written out, so that compilers make it one load and a byte swap.
inline std::uint64_t BigEndianWord(const std::uint8_t* bytes) {
  return std::uint64_t{bytes[0]} << 56 | std::uint64_t{bytes[1]} << 48 |
         std::uint64_t{bytes[2]} << 40 | std::uint64_t{bytes[3]} << 32 |
         std::uint64_t{bytes[4]} << 24 | std::uint64_t{bytes[5]} << 16 |
         std::uint64_t{bytes[6]} << 8 | std::uint64_t{bytes[7]};
}

bool HasByteFF(std::uint64_t word) {
  // A zero byte of the inverted word borrows into its top bit.
  const std::uint64_t inverted = ~word;
  return ((inverted - 0x0101010101010101u) & ~inverted & 0x8080808080808080u) != 0;
}

// The plain bytes (no FF, in the piece) QuickAcCodes needs ahead of it.
constexpr std::ptrdiff_t kPlainAhead = 16;

// What the bit reader holds after a fill that found `held` bits: it fills
// whole bytes while it holds 56 bits or fewer.
int HeldAfterFill(int held) { return held + ((64 - held) & ~7); }

}  // namespace

JpegDecodeCheck::JpegDecodeCheck()
    : tables_(std::make_shared<std::array<Huffman, 8>>()),
      dc_values_(std::make_shared<std::vector<std::int32_t>>()),
      nonzero_(std::make_shared<std::vector<std::uint64_t>>()),
      activity_(std::make_shared<std::vector<std::uint16_t>>()) {}

// ---------------------------------------------------------------------------
// Bytes of the pieces

bool JpegDecodeCheck::ByteAt(std::uint64_t position, std::uint8_t* value) const {
  if (position >= stream_end_) return false;
  const auto after = std::upper_bound(piece_start_.begin(), piece_start_.end(), position);
  const std::size_t piece = static_cast<std::size_t>(after - piece_start_.begin()) - 1;
  *value = (*pieces_)[piece].data[position - piece_start_[piece]];
  return true;
}

bool JpegDecodeCheck::WordAt(std::uint64_t position, std::uint32_t* value) const {
  std::uint8_t high = 0, low = 0;
  if (!ByteAt(position, &high) || !ByteAt(position + 1, &low)) return false;
  *value = static_cast<std::uint32_t>(high) << 8 | low;
  return true;
}

// ---------------------------------------------------------------------------
// The bit reader

void JpegDecodeCheck::Seek(std::uint64_t position, int used_bits) {
  accumulator_ = 0;
  bits_ = 0;
  padded_ = 0;
  stopped_ = false;
  filled_ = 0;
  runs_[0] = FilledRun{0, position};
  runs_count_ = 1;
  PlaceCursor(position);
  if (used_bits > 0) Bits(used_bits);
}

void JpegDecodeCheck::PlaceCursor(std::uint64_t position) {
  const auto after = std::upper_bound(piece_start_.begin(), piece_start_.end(), position);
  piece_ = after == piece_start_.begin() ? 0
                                          : static_cast<std::size_t>(after - piece_start_.begin()) - 1;
  // Past the pieces, or in an empty one: the next byte is looked for anew.
  while (piece_ < pieces_->size() && position >= piece_start_[piece_] + (*pieces_)[piece_].size) {
    ++piece_;
  }
  if (piece_ == pieces_->size()) {
    piece_data_ = cursor_ = cursor_end_ = plain_end_ = nullptr;
    cursor_base_ = stream_end_;
    return;
  }
  const StreamPiece& piece = (*pieces_)[piece_];
  piece_data_ = piece.data;
  cursor_base_ = piece_start_[piece_];
  cursor_ = piece.data + (position - cursor_base_);
  cursor_end_ = piece.data + piece.size;
  plain_end_ = cursor_;
}

std::uint64_t JpegDecodeCheck::CursorPosition() const {
  return cursor_ == nullptr ? stream_end_ : cursor_base_ + static_cast<std::uint64_t>(cursor_ - piece_data_);
}

// The byte at the cursor where it is not a plain one: an FF (stuffed, or a
// marker), or the end of a piece.
bool JpegDecodeCheck::NextByte(std::uint8_t* value) {
  if (cursor_ != nullptr && cursor_ == cursor_end_) PlaceCursor(CursorPosition());
  if (cursor_ == nullptr) {
    stopped_ = true;
    stopped_at_ = stream_end_;
    return false;
  }
  const std::uint64_t position = CursorPosition();
  if (*cursor_ != 0xFF) {
    NoteFilled(position, 1);
    *value = *cursor_++;
    return true;
  }
  std::uint8_t next = 0;
  const bool have_next = ByteAt(position + 1, &next);
  if (have_next && next == 0x00) {  // a stuffed FF
    NoteFilled(position, 1);
    PlaceCursor(position + 2);
    *value = 0xFF;
    return true;
  }
  stopped_ = true;  // a marker, or an FF that is the last byte there is
  stopped_at_ = have_next ? position : stream_end_;
  return false;
}

// Bytes go into the accumulator from runs one after another; a run ends
// where the position jumps (past a stuffed FF's zero, into the next piece).
inline void JpegDecodeCheck::NoteFilled(std::uint64_t position, int count) {
  const FilledRun& last = runs_[(runs_count_ - 1) % kRuns];
  if (position != last.position + (filled_ - last.first)) {
    runs_[runs_count_++ % kRuns] = FilledRun{filled_, position};
  }
  filled_ += static_cast<std::uint64_t>(count);
}

// The bytes still in the accumulator are at most eight, so their runs are
// among the last nine.
std::uint64_t JpegDecodeCheck::FilledPosition(std::uint64_t index) const {
  std::uint64_t run = runs_count_ - 1;
  while (runs_[run % kRuns].first > index) --run;
  return runs_[run % kRuns].position + (index - runs_[run % kRuns].first);
}

// Fills the accumulator to more than 56 bits. Where the next eight bytes of
// the piece hold no FF, as many of them as fit go in at once; the same bytes
// one by one would leave the same state.
// When it fills is part of the result: where a failure lies depends on
// whether filling had reached the stream's end. So every caller fills at the
// same points as ever: before a code where fewer than 16 bits are held, and
// before bits where fewer are held than wanted.
inline void JpegDecodeCheck::Fill() {
  if (bits_ > 56) return;
  if (cursor_end_ - cursor_ >= 8) {
    const std::uint64_t word = BigEndianWord(cursor_);
    if (!HasByteFF(word)) {
      const int count = (64 - bits_) / 8;
      const int unused = 64 - 8 * count;
      accumulator_ |= word >> unused << (unused - bits_);
      NoteFilled(CursorPosition(), count);
      cursor_ += count;
      bits_ += 8 * count;
      return;
    }
  }
  FillByBytes();
}

// Near an FF or the end of a piece: byte by byte, stuffed FFs taken as data,
// zeros standing in for the bytes past a marker or the end.
void JpegDecodeCheck::FillByBytes() {
  while (bits_ <= 56) {
    std::uint8_t byte = 0;
    if (cursor_ < cursor_end_ && *cursor_ != 0xFF) {
      NoteFilled(CursorPosition(), 1);
      byte = *cursor_++;
    } else if (stopped_ || !NextByte(&byte)) {
      padded_ += 8;
    }
    accumulator_ |= static_cast<std::uint64_t>(byte) << (56 - bits_);
    bits_ += 8;
  }
}

inline std::uint32_t JpegDecodeCheck::Bits(int count) {
  if (count == 0) return 0;
  if (bits_ < count) Fill();
  const auto value = static_cast<std::uint32_t>(accumulator_ >> (64 - count));
  accumulator_ <<= count;
  bits_ -= count;
  return value;
}

// As `count` calls of Bits(1) (63 at most): a fill wherever no bit is held.
inline void JpegDecodeCheck::SkipBits(int count) {
  while (count > bits_) {
    count -= bits_;
    accumulator_ = 0;
    bits_ = 0;
    Fill();
  }
  accumulator_ <<= count;
  bits_ -= count;
}

inline std::int32_t JpegDecodeCheck::Extend(int size) {
  if (size == 0) return 0;
  const auto value = static_cast<std::int32_t>(Bits(size));
  return value < (1 << (size - 1)) ? value - (1 << size) + 1 : value;
}

// A code of a table: a lookup in its 9-bit table of `length << 8 | symbol`
// (0: not there), else code by code of the longer lengths.
inline bool JpegDecodeCheck::Symbol(const Huffman& table, int* symbol) {
  if (bits_ < 16) Fill();
  const std::uint16_t entry = table.fast[static_cast<std::size_t>(accumulator_ >> 55)];
  if (entry == 0) return LongSymbol(table, symbol);
  const int length = entry >> 8;
  accumulator_ <<= length;
  bits_ -= length;
  *symbol = entry & 0xFF;
  return true;
}

bool JpegDecodeCheck::LongSymbol(const Huffman& table, int* symbol) {
  const auto code16 = static_cast<std::int32_t>(accumulator_ >> 48);
  for (int length = 10; length <= 16; ++length) {
    const std::int32_t code = code16 >> (16 - length);
    if (code <= table.max_code[static_cast<std::size_t>(length)]) {
      *symbol = table.symbols[static_cast<std::size_t>(
          code + table.offset[static_cast<std::size_t>(length)])];
      accumulator_ <<= length;
      bits_ -= length;
      return true;
    }
  }
  return false;
}

JpegDecodeCheck::AcCode JpegDecodeCheck::AcCodeOf(int symbol, int code_length) {
  const int run = symbol >> 4;
  const int size = symbol & 15;
  AcCode code;
  code.length = static_cast<std::uint8_t>(code_length + size);
  code.symbol = static_cast<std::uint8_t>(symbol);
  if (size == 0) {
    code.advance = static_cast<std::uint8_t>(run == 15 ? 16 : 0);
  } else {
    code.advance = static_cast<std::uint8_t>(size > 10 ? 64 : run + 1);
  }
  return code;
}

// The runs of codes for every value of the next kAcRunBits bits, each code
// as the AC lookahead gives it.
void JpegDecodeCheck::MakeAcRuns(Huffman* table) {
  constexpr std::uint32_t kWindow = (1u << kAcRunBits) - 1;
  table->runs.resize(kWindow + 1);
  for (std::uint32_t value = 0; value <= kWindow; ++value) {
    std::uint32_t length = 0, codes = 0, starts = 0;
    int advance = 0;
    bool ends_block = false;
    while (length < kAcRunBits && !ends_block) {
      // The code at `length` as the lookahead gives it, with zeros past the
      // window: it is the code there where it ends inside the window.
      const std::uint32_t ahead = (value << length & kWindow) >> (kAcRunBits - kAcLookahead);
      const AcCode code = table->ac[ahead];
      if (code.length == kLongCode) break;
      // Its coefficient bits past the window: the run ends with it.
      const bool past_window = code.length > kAcRunBits - length;
      if (past_window && (code.length - (code.symbol & 15) > kAcRunBits - static_cast<int>(length) ||
                          code.length > kAcRunMostBits - length)) {
        break;
      }
      starts |= 1u << length;
      length += code.length;
      advance = std::min(advance + code.advance, 255);
      ends_block = code.advance == 0;
      if (!ends_block) ++codes;
      if (past_window) break;
    }
    // One more for an end of block: a run that ends the block at the 64th
    // coefficient is not taken, since the block ends there without one.
    const int reach = length == 0 ? 64 : std::min(advance + (ends_block ? 1 : 0), 64);
    table->runs[value] = length | codes << AcRun::kCodesAt |
                         static_cast<std::uint32_t>(reach) << AcRun::kReachAt |
                         starts << AcRun::kStartsAt | (ends_block ? AcRun::kEndsBlock : 0);
  }
}

// Fills when the careful way (code, then bits) would have filled, so that the
// same bytes are read up to a failure, which decides where it lies.
inline bool JpegDecodeCheck::NextAcCode(const Huffman& table, AcCode* code) {
  if (bits_ < 16) Fill();
  const AcCode& entry = table.ac[static_cast<std::size_t>(accumulator_ >> (64 - kAcLookahead))];
  if (entry.length > bits_) {
    *code = LongAcCode(table);
    return code->advance != kNoCode;
  }
  accumulator_ <<= entry.length;
  bits_ -= entry.length;
  *code = entry;
  return true;
}

// A code past the lookahead, or coefficient bits past those held: the code
// first, then the bits.
JpegDecodeCheck::AcCode JpegDecodeCheck::LongAcCode(const Huffman& table) {
  int symbol;
  if (!Symbol(table, &symbol)) {
    AcCode invalid;
    invalid.advance = kNoCode;
    return invalid;
  }
  Bits(symbol & 15);
  return AcCodeOf(symbol, 0);
}

McuMark JpegDecodeCheck::MarkHere(std::uint32_t mcu) const {
  McuMark mark;
  mark.mcu = mcu;
  mark.eob_run = eob_run_;
  const int real = bits_ - padded_;
  if (real <= 0) {
    mark.byte = stopped_ ? stopped_at_ : CursorPosition();
  } else {
    mark.byte = FilledPosition(filled_ - static_cast<std::uint64_t>((real + 7) / 8));
    mark.used_bits = static_cast<std::uint8_t>((8 - real % 8) % 8);
  }
  return mark;
}

std::uint64_t JpegDecodeCheck::FailurePosition() const {
  // What the data had ran out: the break is where the bytes end.
  if (bits_ < padded_ || (stopped_ && stopped_at_ >= stream_end_)) return stopped_at_;
  return MarkHere(0).byte;
}

// At the end of a restart interval or of a scan: the padding left is less
// than a byte, and a marker follows; `marker` is where its FF lies.
bool JpegDecodeCheck::EndOfInterval(std::uint64_t* marker) {
  Fill();
  if (bits_ - padded_ >= 8 || !stopped_ || stopped_at_ >= stream_end_) return false;
  *marker = stopped_at_;
  return true;
}

bool JpegDecodeCheck::PaddedWithOnes() const {
  const int left = bits_ - padded_;
  if (left <= 0) return true;
  const std::uint64_t ones = (std::uint64_t{1} << left) - 1;
  return (accumulator_ >> (64 - left)) == ones;
}

// ---------------------------------------------------------------------------
// Headers

const char* JpegDecodeCheck::ReadFrame(std::uint64_t position, std::uint32_t length,
                                       bool progressive) {
  if (have_frame_) return "a second frame header";
  std::uint8_t precision = 0, count = 0;
  std::uint32_t height, width;
  if (!ByteAt(position + 4, &precision) || !WordAt(position + 5, &height) ||
      !WordAt(position + 7, &width) || !ByteAt(position + 9, &count)) {
    return "the frame header is cut short";
  }
  if (precision != 8 && precision != 12) return "a sample precision other than 8 or 12 bits";
  if (height == 0 || width == 0) return "a frame of no size";
  if (std::uint64_t{width} * height > kMaxPixels) return "a frame larger than any camera's";
  if (count < 1 || count > 4 || length != 8u + 3u * count) return "a wrong frame header";
  frame_ = FrameLayout();
  frame_.progressive = progressive;
  frame_.width = static_cast<std::uint16_t>(width);
  frame_.height = static_cast<std::uint16_t>(height);
  frame_.components = count;
  frame_.frame_header = position;
  for (std::uint8_t c = 0; c < count; ++c) {
    std::uint8_t id = 0, sampling = 0, table = 0;
    ByteAt(position + 10 + 3u * c, &id);
    ByteAt(position + 11 + 3u * c, &sampling);
    ByteAt(position + 12 + 3u * c, &table);
    const auto h = static_cast<std::uint8_t>(sampling >> 4);
    const auto v = static_cast<std::uint8_t>(sampling & 15);
    if (h < 1 || h > 4 || v < 1 || v > 4 || table > 3) return "a wrong component in the frame";
    frame_.id[c] = id;
    frame_.h[c] = h;
    frame_.v[c] = v;
    frame_.quant_table[c] = table;
    frame_.max_h = std::max(frame_.max_h, h);
    frame_.max_v = std::max(frame_.max_v, v);
  }
  frame_.mcus_across = CeilDiv(width, 8u * frame_.max_h);
  frame_.mcus_down = CeilDiv(height, 8u * frame_.max_v);
  if (count == 1) {  // one component: its MCU is one block, whatever its sampling
    frame_.h[0] = frame_.v[0] = frame_.max_h = frame_.max_v = 1;
    frame_.mcus_across = CeilDiv(width, 8);
    frame_.mcus_down = CeilDiv(height, 8);
  }
  std::uint64_t blocks = 0;
  for (std::uint8_t c = 0; c < count; ++c) {
    block_base_[c] = blocks;
    blocks_across_[c] = frame_.mcus_across * frame_.h[c];
    blocks += static_cast<std::uint64_t>(blocks_across_[c]) * frame_.mcus_down * frame_.v[c];
  }
  dc_columns_ = blocks_across_[0];
  dc_rows_ = frame_.mcus_down * frame_.v[0];
  dc_values_->assign(static_cast<std::size_t>(dc_columns_) * dc_rows_, 0);
  if (progressive) nonzero_->assign(static_cast<std::size_t>(blocks), 0);
  have_frame_ = true;
  return nullptr;
}

const char* JpegDecodeCheck::ReadTables(std::uint64_t position, std::uint32_t length) {
  std::uint64_t at = position + 4;
  const std::uint64_t end = position + 2 + length;
  while (at < end) {
    std::uint8_t kind = 0;
    if (!ByteAt(at, &kind)) return "a Huffman table is cut short";
    const int table_class = kind >> 4;
    const int id = kind & 15;
    if (table_class > 1 || id > 3) return "a wrong Huffman table number";
    std::array<std::uint8_t, 17> counts{};
    std::uint32_t total = 0;
    for (int length_bits = 1; length_bits <= 16; ++length_bits) {
      if (!ByteAt(at + static_cast<std::uint64_t>(length_bits),
                  &counts[static_cast<std::size_t>(length_bits)])) {
        return "a Huffman table is cut short";
      }
      total += counts[static_cast<std::size_t>(length_bits)];
    }
    if (total > 256 || at + 17 + total > end) return "a wrong Huffman table";
    Huffman& table = OwnTable(static_cast<std::size_t>(table_class * 4 + id));
    table = Huffman();
    std::int32_t code = 0;
    std::uint32_t index = 0;
    for (int length_bits = 1; length_bits <= 16; ++length_bits) {
      const auto l = static_cast<std::size_t>(length_bits);
      table.offset[l] = static_cast<std::int32_t>(index) - code;
      for (int i = 0; i < counts[l]; ++i) {
        if (code >= (1 << length_bits)) return "a Huffman table with more codes than fit";
        std::uint8_t symbol = 0;
        ByteAt(at + 17 + index, &symbol);
        if (table_class == 0 && symbol > 15) return "a DC Huffman table with a symbol past 15";
        table.symbols[index] = symbol;
        if (length_bits <= 9) {
          const int shift = 9 - length_bits;
          for (int fill = 0; fill < (1 << shift); ++fill) {
            table.fast[static_cast<std::size_t>((code << shift) | fill)] =
                static_cast<std::uint16_t>(length_bits << 8 | symbol);
          }
        }
        if (table_class == 1 && length_bits <= kAcLookahead) {
          const int shift = kAcLookahead - length_bits;
          for (int fill = 0; fill < (1 << shift); ++fill) {
            table.ac[static_cast<std::size_t>((code << shift) | fill)] = AcCodeOf(symbol, length_bits);
          }
        }
        ++index;
        ++code;
      }
      table.max_code[l] = counts[l] != 0 ? code - 1 : -1;
      code <<= 1;
    }
    table.defined = true;
    // Progressive frames decode no sequential block.
    if (table_class == 1 && !(have_frame_ && frame_.progressive)) MakeAcRuns(&table);
    at += 17 + total;
  }
  return at == end ? nullptr : "a wrong Huffman table";
}

const char* JpegDecodeCheck::ReadQuantisers(std::uint64_t position, std::uint32_t length) {
  std::uint64_t at = position + 4;
  const std::uint64_t end = position + 2 + length;
  while (at < end) {
    std::uint8_t kind = 0;
    if (!ByteAt(at, &kind)) return "a quantisation table is cut short";
    const int wide = kind >> 4;
    const int id = kind & 15;
    if (wide > 1 || id > 3) return "a wrong quantisation table";
    std::uint32_t first = 0;
    std::uint8_t byte = 0;
    if (wide != 0 ? !WordAt(at + 1, &first) : !ByteAt(at + 1, &byte)) {
      return "a quantisation table is cut short";
    }
    if (wide == 0) first = byte;
    dc_quantiser_[static_cast<std::size_t>(id)] = static_cast<std::uint16_t>(first);
    at += 1 + (wide != 0 ? 128u : 64u);
  }
  return at == end ? nullptr : "a wrong quantisation table";
}

const char* JpegDecodeCheck::ReadScan(std::uint64_t position, std::uint32_t length) {
  if (!have_frame_) return "a scan before the frame header";
  std::uint8_t count = 0;
  if (!ByteAt(position + 4, &count) || count < 1 || count > 4 || length != 6u + 2u * count) {
    return "a wrong scan header";
  }
  Scan scan;
  scan.count = count;
  for (std::uint8_t i = 0; i < count; ++i) {
    std::uint8_t id = 0, tables = 0;
    ByteAt(position + 5 + 2u * i, &id);
    ByteAt(position + 6 + 2u * i, &tables);
    int found = -1;
    for (int c = 0; c < frame_.components; ++c) {
      if (frame_.id[static_cast<std::size_t>(c)] == id) found = c;
    }
    if (found < 0) return "a scan of a component the frame has not";
    for (std::uint8_t j = 0; j < i; ++j) {
      if (scan.component[j] == found) return "a component twice in one scan";
    }
    scan.component[i] = static_cast<std::uint8_t>(found);
    scan.dc_table[i] = static_cast<std::uint8_t>(tables >> 4);
    scan.ac_table[i] = static_cast<std::uint8_t>(tables & 15);
    if (scan.dc_table[i] > 3 || scan.ac_table[i] > 3) return "a wrong table in the scan header";
  }
  std::uint8_t approximation = 0;
  const std::uint64_t tail = position + 5 + 2u * count;
  ByteAt(tail, &scan.ss);
  ByteAt(tail + 1, &scan.se);
  ByteAt(tail + 2, &approximation);
  scan.ah = static_cast<std::uint8_t>(approximation >> 4);
  scan.al = static_cast<std::uint8_t>(approximation & 15);

  const bool dc_scan = scan.ss == 0;
  if (!frame_.progressive) {
    if (scan.ss != 0 || scan.se != 63 || approximation != 0) return "a wrong sequential scan";
  } else {
    if (dc_scan ? scan.se != 0 : (scan.se < scan.ss || scan.se > 63 || count != 1)) {
      return "a wrong spectral selection";
    }
    if (scan.al > 13 || (scan.ah != 0 && scan.al != scan.ah - 1)) {
      return "a wrong successive approximation";
    }
  }
  int blocks_in_mcu = 0;
  for (std::uint8_t i = 0; i < count; ++i) {
    const std::size_t c = scan.component[i];
    const bool needs_dc = dc_scan && scan.ah == 0;
    const bool needs_ac = !frame_.progressive || !dc_scan;
    if (needs_dc && !Table(scan.dc_table[i]).defined) return "a scan without its DC table";
    if (needs_ac && !Table(4u + scan.ac_table[i]).defined) return "a scan without its AC table";
    if (frame_.progressive && !dc_scan && !dc_coded_[c]) return "AC coefficients before the DC";
    if (frame_.progressive && dc_scan && scan.ah != 0 && !dc_coded_[c]) {
      return "a DC refinement before the DC";
    }
    blocks_in_mcu += frame_.h[c] * frame_.v[c];
  }
  if (count > 1 && blocks_in_mcu > 10) return "more than 10 blocks in an MCU";

  if (!frame_.progressive) {
    for (std::uint8_t i = 0; i < count; ++i) {  // tables defined before the frame header
      const std::size_t ac = 4u + scan.ac_table[i];
      if (Table(ac).runs.empty()) MakeAcRuns(&OwnTable(ac));
    }
  }
  scan_ = scan;
  scan_header_ = position;
  mcu_blocks_ = 0;
  for (std::uint8_t i = 0; i < count; ++i) {
    const std::size_t c = scan.component[i];
    const std::uint32_t h = count > 1 ? frame_.h[c] : 1;
    const std::uint32_t v = count > 1 ? frame_.v[c] : 1;
    for (std::uint32_t y = 0; y < v; ++y) {
      for (std::uint32_t x = 0; x < h; ++x) {
        mcu_block_[static_cast<std::size_t>(mcu_blocks_++)] =
            McuBlock{i, static_cast<int>(c), h, v, x, y};
      }
    }
  }
  if (count > 1 || frame_.components == 1) {
    scan_across_ = frame_.mcus_across;
    scan_mcus_ = frame_.mcus_across * frame_.mcus_down;
  } else {
    const std::size_t c = scan.component[0];
    const std::uint32_t samples_across = CeilDiv(frame_.width * frame_.h[c], frame_.max_h);
    const std::uint32_t samples_down = CeilDiv(frame_.height * frame_.v[c], frame_.max_v);
    scan_across_ = CeilDiv(samples_across, 8);
    scan_mcus_ = scan_across_ * CeilDiv(samples_down, 8);
  }
  return nullptr;
}

// ---------------------------------------------------------------------------
// Blocks

void JpegDecodeCheck::RecordDc(int component, std::uint32_t row, std::uint32_t column,
                               std::int32_t value) {
  if (component != 0 || dc_recorded_ || row >= dc_rows_ || column >= dc_columns_) return;
  (*dc_values_)[static_cast<std::size_t>(row) * dc_columns_ + column] =
      value * dc_quantiser_[frame_.quant_table[0]];
}

std::int32_t JpegDecodeCheck::DcAt(std::uint32_t block_row, std::uint32_t block_column) const {
  if (block_row >= dc_rows_ || block_column >= dc_columns_) return 0;
  return (*dc_values_)[static_cast<std::size_t>(block_row) * dc_columns_ + block_column];
}

// The AC codes of a sequential block, to its end; false for an invalid code
// or one past the 64th coefficient. The check spends most of its time here:
// QuickAcCodes takes the codes while the bytes ahead are plain ones, the
// loop below the rest.
// The accumulator is held in locals, which compilers keep in registers (the
// members they would store and load again at every code), and put back where
// the members' functions take over.
bool JpegDecodeCheck::SequentialAcCodes(int block, int* k_at, int* codes_before_end) {
  const Huffman& table = AcTableOf(block);
  int codes = *codes_before_end;  // of them, those other than the end of block
  int k = *k_at;
  std::uint64_t accumulator = accumulator_;
  int bits = bits_;
  const auto put_back = [&] {
    accumulator_ = accumulator;
    bits_ = bits;
  };
  const auto take_up = [&] {
    accumulator = accumulator_;
    bits = bits_;
  };
  bool valid = true;
  while (k < 64) {
    if (bits < 16) {
      put_back();
      Fill();
      // Past the FF that stopped the quick way, it takes over again; where
      // it leaves, the bit reader may want to fill again before a code.
      if (cursor_ != nullptr && cursor_ >= plain_end_) {
        BlockSpot spot{block, k, codes};
        const Quick again = QuickAcCodes(&spot, nullptr, 0, 0);
        k = spot.k;
        codes = spot.codes;
        if (again == Quick::kEnded || again == Quick::kFailed) {
          *codes_before_end = codes;
          return again == Quick::kEnded;
        }
        take_up();
        continue;
      }
      take_up();
    }
    AcCode code = table.ac[static_cast<std::size_t>(accumulator >> (64 - kAcLookahead))];
    if (code.length <= bits) {
      accumulator <<= code.length;
      bits -= code.length;
    } else {
      put_back();
      code = LongAcCode(table);
      take_up();
    }
    if (code.advance == 0) break;  // end of block
    k += code.advance;             // an invalid code goes past the block too
    if (k > 64) {
      valid = false;
      break;
    }
    ++codes;
  }
  put_back();
  *codes_before_end = codes;
  return valid;
}

// The codes of a sequential MCU's blocks from `spot` on, read ahead of the bit
// reader: its own accumulator is filled before every few codes, straight
// from the piece, while the next eight bytes hold no FF. Where the bit reader
// would have filled (before a code where it held fewer than 16 bits, before
// coefficient bits where it held fewer than those) is followed in `held`, and
// the reader is left as it would have been: the same bytes read, the same
// bits held. So every verdict, end and mark comes out as from the careful
// way (Symbol, Extend, the loop in SequentialAcCodes), which goes on where
// this one leaves (kLeft, kNone).
// With `dc` it goes on from block to block to the MCU's end, each block's DC
// code first (`spot.k` 0 before it), and does for the blocks it ends what
// SequentialMcu would: their DC recorded, the count of dense blocks; the
// reader is put back once for them all. Without, it ends with the block.
JpegDecodeCheck::Quick JpegDecodeCheck::QuickAcCodes(BlockSpot* spot,
                                                     std::array<std::int32_t, 4>* dc,
                                                     std::uint32_t mcu_row,
                                                     std::uint32_t mcu_column) {
  if (stopped_ || padded_ != 0 || cursor_ == nullptr || bits_ >= 64) return Quick::kNone;
  const std::uint8_t* start = cursor_;
  const std::uint8_t* next = cursor_;  // the next byte of this accumulator
  std::uint64_t accumulator = accumulator_;
  int bits = bits_;
  int held = bits_;  // what the bit reader would hold
  // The coefficient reached, the codes so far and the bits taken since this
  // accumulator's fill, as AcRun lays them out: one addition a run.
  constexpr std::uint32_t kTaken = (1u << AcRun::kCodesAt) - 1;
  constexpr std::uint32_t kBlockEnd = 64u << AcRun::kReachAt;
  constexpr std::uint32_t kPastBlock = 65u << AcRun::kReachAt;
  int block = spot->block;
  std::uint32_t tally = static_cast<std::uint32_t>(spot->k) << AcRun::kReachAt |
                        static_cast<std::uint32_t>(spot->codes) << AcRun::kCodesAt;
  Quick outcome = Quick::kLeft;
  const std::uint8_t* plain_end = plain_end_;
  // Sixteen plain bytes: eight to fill from, and those the bit reader may
  // have filled past them by the end of a turn (55 bits on, at most).
  // Near an FF the bytes are taken from a copy without the zeros of stuffed
  // FFs (`stuffed`: where their FFs lie in it), up to a marker or the
  // piece's end; the bit reader's bytes are found again from it at the end.
  std::array<std::uint8_t, kStagedBytes> staged;
  std::array<std::uint8_t, kStagedBytes> stuffed;
  int stuffed_count = 0;
  bool staging = false;
  const auto plain_ahead = [&] {
    if (plain_end - next >= kPlainAhead) return true;
    if (staging) return false;
    // Looked for a little way at a time: a piece of zeros has no FF at all.
    const std::uint8_t* const from = std::max(plain_end, next);
    // Mostly the FF found last time, met again at every block before it:
    // no call for that.
    if (from < cursor_end_ && *from == 0xFF) {
      plain_end_ = plain_end = from;
      return false;
    }
    const auto look = static_cast<std::size_t>(std::min<std::ptrdiff_t>(cursor_end_ - from, 256));
    const auto* ff = static_cast<const std::uint8_t*>(std::memchr(from, 0xFF, look));
    plain_end = ff != nullptr ? ff : from + look;
    plain_end_ = plain_end;
    return plain_end - next >= kPlainAhead;
  };
  if (!plain_ahead()) {
    const std::uint8_t* from = cursor_;
    std::ptrdiff_t count = 0;
    while (count < kStagedBytes && from < cursor_end_) {
      const std::ptrdiff_t room = std::min<std::ptrdiff_t>(kStagedBytes - count, cursor_end_ - from);
      const auto* ff = static_cast<const std::uint8_t*>(std::memchr(from, 0xFF, static_cast<std::size_t>(room)));
      const std::ptrdiff_t plain = ff != nullptr ? ff - from : room;
      std::memcpy(staged.data() + count, from, static_cast<std::size_t>(plain));
      count += plain;
      from += plain;
      // A marker, or a stuffed FF whose zero ends the piece: the careful way.
      if (ff == nullptr || cursor_end_ - from <= 2 || from[1] != 0x00) break;
      stuffed[static_cast<std::size_t>(stuffed_count++)] = static_cast<std::uint8_t>(count);
      staged[static_cast<std::size_t>(count++)] = 0xFF;
      from += 2;
    }
    if (count < kPlainAhead) return Quick::kNone;
    staging = true;
    start = next = staged.data();
    plain_end = staged.data() + count;
  }
  for (;;) {
    const McuBlock& place = mcu_block_[static_cast<std::size_t>(block)];
    const Huffman& table = AcTableOf(block);
    if (tally == 0) {
      // The DC code and its bits (27 at most), as Symbol and Extend take them,
      // from a fill of their own; a long code or a wrong size is left to them.
      if (bits >= 64 || !plain_ahead()) break;
      accumulator |= BigEndianWord(next) >> bits;
      next += (64 - bits) >> 3;
      bits = HeldAfterFill(bits);
      const Huffman& dc_table = Table(scan_.dc_table[place.scan_component]);
      const std::uint16_t entry = dc_table.fast[static_cast<std::size_t>(accumulator >> 55)];
      const int size = entry & 0xFF;
      if (entry == 0 || size > 11) {
        outcome = Quick::kNone;
        break;
      }
      const int length = entry >> 8;
      if (held < 16) held = HeldAfterFill(held);
      held -= length;
      accumulator <<= length;
      if (size != 0) {
        if (held < size) held = HeldAfterFill(held);
        held -= size;
        const auto value = static_cast<std::int32_t>(accumulator >> (64 - size));
        // Negative below half the range, without a branch: the sign is a coin toss.
        (*dc)[place.scan_component] +=
            value + ((value - (1 << (size - 1))) >> 31 & (1 - (1 << size)));
        accumulator <<= size;
      }
      bits -= length + size;
      tally = 1u << AcRun::kReachAt;
    }
    while (tally < kBlockEnd) {
      if (!plain_ahead()) break;
      // The first run is looked up before the fill where the bits it needs are
      // held already, so that the lookup need not wait for the load.
      const std::uint64_t word = BigEndianWord(next);
      std::uint32_t run = table.runs[static_cast<std::size_t>(accumulator >> (64 - kAcRunBits))];
      accumulator |= word >> bits;  // a byte in part too: the same bits go in again next time
      if (bits < kAcRunBits) {
        run = table.runs[static_cast<std::size_t>(accumulator >> (64 - kAcRunBits))];
      }
      next += (64 - bits) >> 3;
      bits = HeldAfterFill(bits);

      // Up to three runs on one fill: each takes 15 bits at most, of the 57
      // the fill left at least; after two, a code alone has the 27 bits it
      // may take (26 at most). Where their codes begin is gathered (bit
      // 19 + i: i bits after this fill's position, 59 at most), for the bit
      // reader's fills to be followed once for all three: it fills at most
      // once in 41 bits, and the last code begins 40 bits in at most. A run
      // that reaches past the 64th coefficient (an end of block after it, or
      // the next block's first run where the 64th ended this one) is not taken.
      bool one_code = false;
      std::uint64_t starts = 0;
      tally &= ~kTaken;
#pragma GCC unroll 3
      for (int i = 0; i < 3; ++i) {
        if (i > 0) run = table.runs[static_cast<std::size_t>(accumulator >> (64 - kAcRunBits))];
        const std::uint32_t after = tally + (run & AcRun::kTally);
        if (after >= kPastBlock) {
          one_code = true;
          break;
        }
        starts |= std::uint64_t{run & AcRun::kStarts} << (tally & kTaken);
        accumulator <<= run & 63;  // its length: the bits above it are none
        tally = after;
        if ((run & AcRun::kEndsBlock) != 0) {
          outcome = Quick::kEnded;
          break;
        }
      }
      const int taken = static_cast<int>(tally & kTaken);
      // The bit reader fills at the first code that begins where it holds
      // fewer than 16 bits, if any does: there it holds 15 - t bits, t the
      // first set bit left. Without a branch, which would be mispredicted
      // once every few runs.
      const std::uint64_t later = starts >> (AcRun::kStartsAt - 15) >> held;
      const int t = __builtin_ctzll(later | std::uint64_t{1} << 63);
      const auto fills = static_cast<int>((later + 0x7FFFFFFFFFFFFFFFu) >> 63);  // later != 0
      // Masked, not multiplied: `held` is carried from turn to turn.
      held += (((49 + t) & ~7) & -fills) - taken;
      bits -= taken;
      if (outcome == Quick::kEnded) break;
      if (!one_code) continue;
      int k = static_cast<int>(tally >> AcRun::kReachAt);
      if (k >= 64) break;  // the 64th coefficient ended the block

      // One code, as LongAcCode would take it where the lookahead has none.
      int codes = static_cast<int>(tally >> AcRun::kCodesAt & kTaken);
      if (held < 16) held = HeldAfterFill(held);
      AcCode code = table.ac[static_cast<std::size_t>(accumulator >> (64 - kAcLookahead))];
      int code_length;
      if (code.length != kLongCode) {
        code_length = code.length - (code.symbol & 15);
      } else {
        int symbol = -1;
        const auto code16 = static_cast<std::int32_t>(accumulator >> 48);
        for (code_length = 10; code_length <= 16; ++code_length) {
          const std::int32_t value = code16 >> (16 - code_length);
          if (value <= table.max_code[static_cast<std::size_t>(code_length)]) {
            symbol = table.symbols[static_cast<std::size_t>(
                value + table.offset[static_cast<std::size_t>(code_length)])];
            break;
          }
        }
        if (symbol < 0) {
          outcome = Quick::kFailed;  // no code of the table
          break;
        }
        code = AcCodeOf(symbol, code_length);
      }
      const int size = code.symbol & 15;
      if (code.length <= held) {
        held -= code.length;
      } else {
        held -= code_length;
        if (held < size) held = HeldAfterFill(held);
        held -= size;
      }
      accumulator <<= code.length;
      bits -= code.length;
      if (code.advance == 0) {
        outcome = Quick::kEnded;
        break;
      }
      k += code.advance;
      if (k <= 64) ++codes;
      tally = static_cast<std::uint32_t>(k) << AcRun::kReachAt |
              static_cast<std::uint32_t>(codes) << AcRun::kCodesAt;
      if (k > 64) {
        outcome = Quick::kFailed;
        break;
      }
    }
    // The block ended (an end of block, or its 64th coefficient): with `dc`,
    // on to the next, as SequentialMcu would.
    const bool ended = outcome == Quick::kEnded || tally >= kBlockEnd;
    if (dc == nullptr || !ended || outcome == Quick::kFailed) break;
    const int block_codes = static_cast<int>(tally >> AcRun::kCodesAt & kTaken);
    std::uint32_t& dense = dense_blocks_[place.scan_component];
    dense = block_codes == 63 ? dense + 1 : 0;
    RecordDc(place.component, mcu_row * place.v + place.y, mcu_column * place.h + place.x,
             (*dc)[place.scan_component]);
    if (dense >= kDenseBlocksLimit) {
      outcome = Quick::kFailed;
      break;
    }
    tally = 0;
    outcome = Quick::kEnded;
    if (++block == mcu_blocks_) break;
    outcome = Quick::kLeft;
  }
  // The bit reader as it would be: `held` bits from here, its cursor after
  // the last byte it would have filled. Where it filled after this
  // accumulator's last fill, that is a few bytes past this accumulator's,
  // among the sixteen the last turn found plain ones.
  while (bits < held) {
    const std::uint64_t byte = *next++;
    accumulator |= bits <= 56 ? byte << (56 - bits) : byte >> (bits - 56);
    bits += 8;
  }
  const std::int64_t position = 8 * (next - start) - bits;  // from `start`, in bits
  const std::int64_t reader_end = (position + held) / 8;
  // 64 where it filled for a code that then is none.
  accumulator_ = held == 0    ? 0
                 : held >= 64 ? accumulator
                              : accumulator & ~(~std::uint64_t{0} >> held);
  bits_ = held;
  if (!staging) {
    if (reader_end > 0) {
      NoteFilled(CursorPosition(), static_cast<int>(reader_end));
      cursor_ += reader_end;
    }
  } else {
    // As NextByte takes a stuffed FF: the bytes up to it and it, then past its zero.
    std::int64_t done = 0;
    for (int i = 0; done < reader_end; ++i) {
      const bool at_stuffed = i < stuffed_count && stuffed[static_cast<std::size_t>(i)] < reader_end;
      const std::int64_t upto = at_stuffed ? stuffed[static_cast<std::size_t>(i)] + 1 : reader_end;
      NoteFilled(CursorPosition(), static_cast<int>(upto - done));
      cursor_ += upto - done + (at_stuffed ? 1 : 0);
      done = upto;
    }
  }
  spot->block = block;
  spot->k = static_cast<int>(tally >> AcRun::kReachAt);
  spot->codes = static_cast<int>(tally >> AcRun::kCodesAt & kTaken);
  return outcome;
}

// The blocks of a sequential MCU: the quick way over as many of them as it
// takes, the careful way for the rest of a block where it stops.
JpegDecodeCheck::Step JpegDecodeCheck::SequentialMcu(std::array<std::int32_t, 4>* dc,
                                                     std::uint32_t mcu_row,
                                                     std::uint32_t mcu_column) {
  BlockSpot spot{0, 0, 0};
  while (spot.block < mcu_blocks_) {
    const Quick quick = QuickAcCodes(&spot, dc, mcu_row, mcu_column);
    if (spot.block == mcu_blocks_) break;
    // Left before an FF, the quick way goes on over a copy without its zero.
    if (quick == Quick::kLeft) continue;
    const McuBlock& place = mcu_block_[static_cast<std::size_t>(spot.block)];
    std::int32_t& predictor = (*dc)[place.scan_component];
    Step step = Step::kGoOn;
    if (quick == Quick::kFailed) {
      step = Step::kFail;
    } else if (spot.k == 0) {
      // Its DC code the careful way, then its AC codes the quick way again.
      int size;
      if (Symbol(Table(scan_.dc_table[place.scan_component]), &size) && size <= 11) {
        predictor += Extend(size);
        spot.k = 1;
        continue;
      }
      step = Step::kFail;
    } else if (!SequentialAcCodes(spot.block, &spot.k, &spot.codes)) {
      step = Step::kFail;
    } else {
      // Every code but the end of block moves on by one coefficient at
      // least: 63 of them are 63 nonzero coefficients.
      std::uint32_t& dense = dense_blocks_[place.scan_component];
      dense = spot.codes == 63 ? dense + 1 : 0;
      if (dense >= kDenseBlocksLimit || bits_ < padded_) step = Step::kFail;
    }
    RecordDc(place.component, mcu_row * place.v + place.y, mcu_column * place.h + place.x,
             predictor);
    if (step == Step::kFail) return step;
    spot = BlockSpot{spot.block + 1, 0, 0};
  }
  return Step::kGoOn;
}

JpegDecodeCheck::Step JpegDecodeCheck::DcFirst(int scan_component, std::int32_t* dc) {
  int size;
  if (!Symbol(Table(scan_.dc_table[static_cast<std::size_t>(scan_component)]), &size) ||
      size > 11) {
    return Step::kFail;
  }
  *dc += Extend(size);
  return bits_ < padded_ ? Step::kFail : Step::kGoOn;
}

JpegDecodeCheck::Step JpegDecodeCheck::DcRefine() {
  Bits(1);
  return bits_ < padded_ ? Step::kFail : Step::kGoOn;
}

JpegDecodeCheck::Step JpegDecodeCheck::AcFirst(int scan_component, std::uint64_t block,
                                               std::uint16_t* activity) {
  if (eob_run_ > 0) {
    --eob_run_;
    return Step::kGoOn;
  }
  const Huffman& ac = Table(4u + scan_.ac_table[static_cast<std::size_t>(scan_component)]);
  std::uint64_t& nonzero = (*nonzero_)[static_cast<std::size_t>(block)];
  for (int k = scan_.ss; k <= scan_.se;) {
    AcCode code;
    if (!NextAcCode(ac, &code)) return Step::kFail;
    const int run_size = code.symbol;
    const int run = run_size >> 4;
    const int bits = run_size & 15;
    if (bits != 0) {
      k += run;
      if (k > scan_.se || bits > 10) return Step::kFail;
      nonzero |= std::uint64_t{1} << k;
      *activity = static_cast<std::uint16_t>(*activity + bits);
      ++k;
    } else if (run == 15) {
      k += 16;
      if (k > scan_.se + 1) return Step::kFail;
    } else {
      eob_run_ = (1u << run) + Bits(run) - 1;
      break;
    }
  }
  return bits_ < padded_ ? Step::kFail : Step::kGoOn;
}

JpegDecodeCheck::Step JpegDecodeCheck::AcRefine(int scan_component, std::uint64_t history,
                                                std::uint64_t* added) {
  const Huffman& ac = Table(4u + scan_.ac_table[static_cast<std::size_t>(scan_component)]);
  std::uint64_t nonzero = history;
  auto done = [&](Step step) {
    *added = nonzero & ~history;
    return step;
  };
  // The coefficients from `k` to the band's end, as a mask. A walk along the
  // block goes by masks, not coefficient by coefficient: the correction
  // bits' values do not matter here, only how many there are.
  const std::uint64_t to_end = scan_.se >= 63 ? ~std::uint64_t{0} : (std::uint64_t{1} << (scan_.se + 1)) - 1;
  auto ahead = [&](int k) { return to_end & (~std::uint64_t{0} << k); };
  int k = scan_.ss;
  if (eob_run_ == 0) {
    while (k <= scan_.se) {
      int run_size;
      if (!Symbol(ac, &run_size)) return done(Step::kFail);
      int run = run_size >> 4;
      const int bits = run_size & 15;
      if (bits != 0) {
        if (bits != 1) return done(Step::kFail);
      } else if (run != 15) {
        eob_run_ = (1u << run) + Bits(run);
        break;
      }
      // Past the coefficients already nonzero (a correction bit each, after
      // the new one's sign bit) and `run` zero ones; a new coefficient goes
      // at the next zero one, and sixteen zeros pass that one too.
      const std::uint64_t left = ahead(k);
      int zero = k + run;
      // Mostly none of the run + 1 coefficients from k on is nonzero yet:
      // the zero looked for is the last of them. Else zeros are counted off.
      if (zero > scan_.se || (nonzero & ((std::uint64_t{2} << run) - 1) << k) != 0) {
        std::uint64_t zeros = ~nonzero & left;
        for (int passed = run; passed > 0 && zeros != 0; --passed) zeros &= zeros - 1;
        if (zeros == 0) {  // the band ends first
          SkipBits(bits);
          SkipBits(Count(nonzero & left));
          if (bits != 0) return done(Step::kFail);
          break;
        }
        zero = __builtin_ctzll(zeros);
      }
      // Before it, `run` zero coefficients; the others were nonzero.
      SkipBits(bits + zero - k - run);
      nonzero |= static_cast<std::uint64_t>(bits) << zero;
      k = zero + 1;
    }
  }
  if (eob_run_ > 0) {
    if (k <= scan_.se) SkipBits(Count(nonzero & ahead(k)));
    --eob_run_;
  }
  return done(bits_ < padded_ ? Step::kFail : Step::kGoOn);
}

// The block of an MCU of the current AC scan, which holds one component.
std::uint64_t JpegDecodeCheck::BlockOfScanMcu(std::uint32_t mcu) const {
  const std::size_t c = scan_.component[0];
  return block_base_[c] + std::uint64_t{mcu / scan_across_} * blocks_across_[c] + mcu % scan_across_;
}

std::uint64_t JpegDecodeCheck::BandMask() const {
  const std::uint64_t below_end = scan_.se >= 63 ? ~std::uint64_t{0} : (std::uint64_t{1} << (scan_.se + 1)) - 1;
  return below_end & ~((std::uint64_t{1} << scan_.ss) - 1);
}

void JpegDecodeCheck::NoteAdded(std::uint64_t block, std::uint64_t added) {
  if (!logging_) {
    (*nonzero_)[static_cast<std::size_t>(block)] |= added;
    return;
  }
  if (added == 0) return;
  logged_.push_back(Added{block, added});
  if (logged_.size() > kLoggedMost) OwnHistory();
}

// Broken in an AC refinement scan: the blocks of the recent marks' MCUs get
// back the history from before the scan, in a copy of this check's own.
void JpegDecodeCheck::RewindHistory() {
  const std::uint64_t count = std::min<std::uint64_t>(recent_count_, kRecentMarks);
  if (count == 0 || recent_added_.size() != kRecentMarks) return;
  auto own = std::make_shared<std::vector<std::uint64_t>>(*nonzero_);
  auto added = std::make_shared<std::vector<std::uint64_t>>();
  added->reserve(static_cast<std::size_t>(count));
  const std::uint64_t first = recent_count_ - count;
  for (std::uint64_t i = first; i < recent_count_; ++i) {
    const std::size_t slot = static_cast<std::size_t>(i % kRecentMarks);
    (*own)[static_cast<std::size_t>(BlockOfScanMcu(recent_[slot].mcu))] &= ~recent_added_[slot];
    added->push_back(recent_added_[slot]);
  }
  rewound_from_ = recent_[static_cast<std::size_t>(first % kRecentMarks)].mcu;
  nonzero_ = std::move(own);
  rewound_added_ = std::move(added);
  rewound_ = true;
}

// A Resume in a rewound scan takes a history of its own: the shared one with
// what the first run added before the Resume's mark, and its own additions.
void JpegDecodeCheck::OwnHistory() {
  auto own = std::make_shared<std::vector<std::uint64_t>>(*nonzero_);
  for (std::uint32_t mcu = rewound_from_; mcu < resumed_from_; ++mcu) {
    (*own)[static_cast<std::size_t>(BlockOfScanMcu(mcu))] |= (*rewound_added_)[mcu - rewound_from_];
  }
  for (const Added& entry : logged_) (*own)[static_cast<std::size_t>(entry.block)] |= entry.bits;
  nonzero_ = std::move(own);
  logged_.clear();
  logging_ = false;
  rewound_ = false;
}

void JpegDecodeCheck::StopRecordingMarks() {
  if (recording_ && !rewound_ && ac_refinement_scan()) RewindHistory();
  recording_ = false;
  recent_.clear();
  recent_.shrink_to_fit();
  recent_added_.clear();
  recent_added_.shrink_to_fit();
  row_marks_.clear();
  row_marks_.shrink_to_fit();
}

// ---------------------------------------------------------------------------
// Scans and markers

DecodeResult JpegDecodeCheck::Finish(DecodeVerdict verdict, std::uint64_t end,
                                     const char* reason) {
  DecodeResult result;
  result.verdict = verdict;
  result.end = end;
  result.reason = reason;
  result.mcus_decoded = mcus_decoded_;
  result.mcus_total = std::max(mcus_total_, mcus_decoded_);
  return result;
}

DecodeResult JpegDecodeCheck::ScanData(std::uint64_t from, McuMark start) {
  Seek(from, start.used_bits);
  std::array<std::int32_t, 4> dc = start.dc;
  eob_run_ = start.eob_run;
  dense_blocks_ = {};
  const bool resumed = start.mcu > 0;
  // Copies of one check (trials of continuations) share its coefficient
  // history; a copy that reaches a scan of AC coefficients gets its own, so
  // that no trial sees the coefficients of another. Trials resumed in a first
  // AC scan share it there (that scan only adds to it): the search confirms
  // what they find by decoding the joined picture afresh.
  // Trials resumed in a refinement scan read the shared history and keep
  // what they add apart (see logged_).
  const bool shared_scan = resuming_ && (ac_first_scan() || logging_);
  resuming_ = false;
  if (frame_.progressive && scan_.ss > 0 && nonzero_.use_count() > 1 && !shared_scan) {
    nonzero_ = std::make_shared<std::vector<std::uint64_t>>(*nonzero_);
  }
  const bool activities = every_scan_ && frame_.progressive && scan_.ss > 0;
  if (activities && !shared_scan) activity_ = std::make_shared<std::vector<std::uint16_t>>(scan_mcus_);
  // Marks serve joins and intact rows, which the first scan has (of a
  // sequential frame, or a progressive frame's DC scan, which gives every
  // block its DC), and, where a search for a continuation asks, every scan of
  // a progressive frame; elsewhere they would cost a store per block.
  const bool record = recording_ && ((scans_complete_ == 0 && (!frame_.progressive || scan_.ss == 0)) ||
                                     (every_scan_ && frame_.progressive));
  const bool refinement = ac_refinement_scan();
  if (record && refinement && recent_added_.size() != kRecentMarks) recent_added_.assign(kRecentMarks, 0);
  const std::uint64_t band = refinement ? BandMask() : 0;
  std::uint32_t restarts = restart_interval_ != 0 ? start.mcu / restart_interval_ : 0;
  // Where the MCU lies, in its row and in its restart interval: counted on,
  // not divided out at every MCU.
  std::uint32_t mcu_row = start.mcu / scan_across_;
  std::uint32_t mcu_column = start.mcu % scan_across_;
  std::uint32_t in_interval = restart_interval_ != 0 ? start.mcu % restart_interval_ : 1;
  for (std::uint32_t mcu = start.mcu; mcu < scan_mcus_; ++mcu) {
    if (mcu != start.mcu) {
      if (++mcu_column == scan_across_) {
        mcu_column = 0;
        ++mcu_row;
      }
      if (restart_interval_ != 0 && ++in_interval == restart_interval_) in_interval = 0;
    }
    if (in_interval == 0 && !(resumed && mcu == start.mcu) && mcu > 0) {
      std::uint64_t marker;
      if (!EndOfInterval(&marker)) {
        return Fail(FailurePosition(), "no restart marker where one is due");
      }
      std::uint64_t at = marker;
      std::uint8_t code = 0xFF;
      while (code == 0xFF && ByteAt(at + 1, &code)) ++at;
      if (code != 0xD0 + ((restarts & 7u))) {
        return Fail(marker, code >= 0xD0 && code <= 0xD7 ? "a restart marker out of sequence"
                                                         : "a marker inside the scan");
      }
      ++restarts;
      Seek(at + 1, 0);
      dc = {};
      eob_run_ = 0;
    }
    if (record) {
      McuMark mark = MarkHere(mcu);
      mark.dc = dc;
      recent_[recent_count_++ % kRecentMarks] = mark;
      if (mcu_column == 0) row_marks_.push_back(mark);
    }

    Step step = Step::kGoOn;
    if (!frame_.progressive) step = SequentialMcu(&dc, mcu_row, mcu_column);
    for (int b = 0; b < mcu_blocks_ && step == Step::kGoOn && frame_.progressive; ++b) {
      const McuBlock& place = mcu_block_[static_cast<std::size_t>(b)];
      const auto c = static_cast<std::size_t>(place.component);
      const int i = place.scan_component;
      const std::uint32_t row = mcu_row * place.v + place.y;
      const std::uint32_t column = mcu_column * place.h + place.x;
      const std::uint64_t block = block_base_[c] + std::uint64_t{row} * blocks_across_[c] + column;
      std::int32_t& predictor = dc[static_cast<std::size_t>(i)];
      if (scan_.ss == 0 && scan_.ah == 0) {
        step = DcFirst(i, &predictor);
        RecordDc(static_cast<int>(c), row, column, predictor * (1 << scan_.al));
      } else if (scan_.ss == 0) {
        step = DcRefine();
      } else if (scan_.ah == 0) {
        std::uint16_t unused = 0;
        std::uint16_t* activity = activities ? &(*activity_)[mcu] : &unused;
        *activity = 0;
        step = AcFirst(i, block, activity);
      } else {
        const std::uint64_t history = (*nonzero_)[static_cast<std::size_t>(block)];
        std::uint64_t added = 0;
        step = AcRefine(i, history, &added);
        NoteAdded(block, added);
        if (record) recent_added_[static_cast<std::size_t>((recent_count_ - 1) % kRecentMarks)] = added;
        if (activities) (*activity_)[mcu] = RefinementActivity(history & band, added);
      }
    }
    if (step == Step::kFail) {
      return Fail(FailurePosition(), bits_ < padded_ ? "the data ends inside an MCU"
                                                    : "an invalid code or too many coefficients");
    }
    ++mcus_decoded_;
  }
  if (logging_) OwnHistory();  // the next scans read what this one added
  std::uint64_t marker;
  if (!EndOfInterval(&marker)) {
    return Fail(FailurePosition(), "the scan's data does not end where its MCUs do");
  }
  if (eob_run_ > 0) return Fail(marker, "an end-of-band run past the scan");
  if (!PaddedWithOnes()) {
    if (require_ones_padding_) return Fail(marker, "the scan is not padded with one bits");
    scans_padded_with_ones_ = false;
  }
  for (int i = 0; i < scan_.count; ++i) {
    const std::size_t c = scan_.component[static_cast<std::size_t>(i)];
    if (scan_.ss == 0) dc_coded_[c] = true;
    if (c == 0 && scan_.ss == 0 && scan_.ah == 0) dc_recorded_ = true;
  }
  ++scans_complete_;
  complete_scans_end_ = marker;
  complete_scans_mcus_ = mcus_decoded_;
  return Markers(marker);
}

DecodeResult JpegDecodeCheck::Markers(std::uint64_t position) {
  for (;;) {
    std::uint8_t first = 0, code = 0;
    if (!ByteAt(position, &first) || !ByteAt(position + 1, &code)) {
      return Fail(stream_end_, "the stream ends before its end of image");
    }
    if (first != 0xFF) return Fail(position, "no marker where one is due");
    if (code == 0xFF) {  // fill bytes before a marker
      ++position;
      continue;
    }
    if (code == 0xD9) {
      if (scans_complete_ == 0 || !AllDcCoded()) {
        return Fail(position, "the end of image before the whole picture");
      }
      return Finish(DecodeVerdict::kComplete, position + 2, "");
    }
    // Other frame types (lossless, hierarchical, arithmetic) and the
    // arithmetic conditioning tables: not decoded, so nothing is said.
    if (code >= 0xC3 && code <= 0xCF && code != 0xC4) {
      return Finish(DecodeVerdict::kUnsupported, position, "");
    }
    const bool segment = code == 0xC0 || code == 0xC1 || code == 0xC2 || code == 0xC4 ||
                         code == 0xDB || code == 0xDD || code == 0xDA || code == 0xFE ||
                         (code >= 0xE0 && code <= 0xEF);
    if (!segment) {
      return Fail(position, code == 0xD8 ? "a new start of image" : "a marker not of this picture");
    }
    std::uint32_t length;
    if (!WordAt(position + 2, &length)) return Fail(stream_end_, "a segment is cut short");
    if (length < 2) return Fail(position, "a segment of a wrong length");
    if (position + 2 + length > stream_end_) return Fail(stream_end_, "a segment is cut short");
    const char* problem = nullptr;
    switch (code) {
      case 0xC0:
      case 0xC1:
      case 0xC2:
        problem = ReadFrame(position, length, code == 0xC2);
        break;
      case 0xC4:
        problem = ReadTables(position, length);
        break;
      case 0xDB:
        problem = ReadQuantisers(position, length);
        break;
      case 0xDD:
        if (length != 4) {
          problem = "a wrong restart interval";
        } else {
          WordAt(position + 4, &restart_interval_);
        }
        break;
      case 0xDA:
        problem = ReadScan(position, length);
        if (problem == nullptr) {
          row_marks_.clear();
          recent_count_ = 0;
          mcus_before_scan_ = mcus_decoded_;
          mcus_total_ = mcus_decoded_ + scan_mcus_;
          return ScanData(position + 2 + length, McuMark());
        }
        break;
      default:
        break;  // APPn and COM: passed over
    }
    if (problem != nullptr) return Fail(position, problem);
    position += 2 + length;
  }
}

DecodeResult JpegDecodeCheck::Run(const std::vector<StreamPiece>& pieces) {
  pieces_ = &pieces;
  piece_start_.clear();
  stream_end_ = 0;
  for (const StreamPiece& piece : pieces) {
    piece_start_.push_back(stream_end_);
    stream_end_ += piece.size;
  }
  if (recording_) recent_.assign(kRecentMarks, McuMark());
  std::uint8_t first = 0, second = 0;
  if (!ByteAt(0, &first) || !ByteAt(1, &second) || first != 0xFF || second != 0xD8) {
    return Fail(0, "no start of image");
  }
  return Markers(2);
}

DecodeResult JpegDecodeCheck::Resume(const McuMark& mark, const std::vector<StreamPiece>& pieces) {
  pieces_ = &pieces;
  piece_start_.clear();
  stream_end_ = 0;
  for (const StreamPiece& piece : pieces) {
    piece_start_.push_back(stream_end_);
    stream_end_ += piece.size;
  }
  while (!row_marks_.empty() && row_marks_.back().mcu >= mark.mcu) row_marks_.pop_back();
  if (ac_refinement_scan()) {
    if (recording_ && !rewound_) RewindHistory();
    if (rewound_ && (mark.mcu < rewound_from_ || mark.mcu - rewound_from_ >= rewound_added_->size())) {
      return Fail(0, "no coefficient history kept for the mark");
    }
    logging_ = rewound_;
    resumed_from_ = mark.mcu;
    logged_.clear();
  }
  recent_count_ = 0;
  mcus_decoded_ = mcus_before_scan_ + mark.mcu;
  mcus_total_ = mcus_before_scan_ + scan_mcus_;
  McuMark start = mark;
  start.byte = 0;
  resuming_ = true;
  return ScanData(0, start);
}

std::vector<McuMark> JpegDecodeCheck::RecentMarks() const {
  std::vector<McuMark> marks;
  if (recent_.empty()) return marks;  // no longer recording: the ring is gone
  const std::uint64_t count = std::min<std::uint64_t>(recent_count_, kRecentMarks);
  for (std::uint64_t i = recent_count_ - count; i < recent_count_; ++i) {
    marks.push_back(recent_[static_cast<std::size_t>(i % kRecentMarks)]);
  }
  return marks;
}
