#pragma once
// The decoding check of a JPEG stream: its entropy-coded data decoded MCU by
// MCU (Huffman codes, coefficient counts, end-of-band runs, restart markers
// in sequence) without making pixels, for baseline, extended and progressive
// Huffman frames of any sampling. It tells whether the stream is a complete
// picture, or the first byte that cannot belong to it.
//
// The stream may come in pieces (fragments of one file found apart on a
// drive). Between two MCUs the decoder's state is a small McuMark; decoding
// can go on from a mark over other bytes, which is how a continuation of a
// broken picture is tried.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

struct StreamPiece {
  const std::uint8_t* data;
  std::uint64_t size;
};

// Where decoding stands between two MCUs of a scan. Positions are offsets
// into the pieces taken end to end.
struct McuMark {
  std::uint64_t byte = 0;      // the byte holding the next bit to decode
  std::uint8_t used_bits = 0;  // bits of that byte already decoded
  std::uint32_t mcu = 0;       // MCUs of the scan decoded before this point
  std::uint32_t eob_run = 0;
  std::array<std::int32_t, 4> dc{};
};

enum class DecodeVerdict {
  kComplete,     // every MCU of every scan decoded, the end of image where they end
  kDamaged,      // `end` is the first byte that cannot belong to the picture
  kUnsupported,  // arithmetic, lossless or hierarchical coding; nothing is said
};

struct DecodeResult {
  DecodeVerdict verdict = DecodeVerdict::kDamaged;
  std::uint64_t end = 0;  // kComplete: just past the end-of-image marker
  // MCUs decoded, of those in the scans reached (each scan counted whole).
  std::uint64_t mcus_decoded = 0;
  std::uint64_t mcus_total = 0;
  const char* reason = "";  // kDamaged: why, in a few words
};

// The frame's layout, as its header gives it.
struct FrameLayout {
  bool progressive = false;
  std::uint16_t width = 0;
  std::uint16_t height = 0;
  std::uint8_t components = 0;
  std::uint8_t max_h = 1;
  std::uint8_t max_v = 1;
  std::uint32_t mcus_across = 0;  // of an interleaved scan
  std::uint32_t mcus_down = 0;
  std::uint64_t frame_header = 0;  // offset of the SOF marker
  std::array<std::uint8_t, 4> id{};
  std::array<std::uint8_t, 4> h{};
  std::array<std::uint8_t, 4> v{};
  std::array<std::uint8_t, 4> quant_table{};
};

class JpegDecodeCheck {
 public:
  JpegDecodeCheck();

  // Decodes the stream that starts with its SOI at the pieces' first byte.
  DecodeResult Run(const std::vector<StreamPiece>& pieces);

  // After a damaged result: decoding goes on from `mark` (one of the scan
  // it broke in) over `pieces`, whose first byte is the mark's byte. The
  // result's positions and MCU counts are those of the resumed run.
  DecodeResult Resume(const McuMark& mark, const std::vector<StreamPiece>& pieces);

  // Marks in every scan of a progressive frame, and block activities in its
  // AC scans, where a search for a continuation needs them (the first look
  // does without).
  void RecordInEveryScan() { every_scan_ = true; }

  // Trials of continuations need no marks: copies for them skip keeping any.
  // Broken in a refinement scan of AC coefficients, the copy first takes the
  // coefficient history back to what it was at its oldest recent mark, where
  // a Resume from any of them needs it.
  void StopRecordingMarks();

  // Every encoder pads a scan's last byte with one bits; a continuation of a
  // picture whose scans all did must too (foreign bytes that decode to the
  // end of a scan do so with any bits).
  bool scans_padded_with_ones() const { return scans_padded_with_ones_; }
  void RequireOnesPadding() { require_ones_padding_ = true; }

  const FrameLayout& frame() const { return frame_; }
  // The scan the last run ended in: its header's offset, whether its MCUs are
  // interleaved (every component in one), and the MCUs it has.
  std::uint64_t scan_header() const { return scan_header_; }
  bool scan_interleaved() const { return scan_.count == frame_.components; }
  std::uint32_t scan_mcus() const { return scan_mcus_; }
  std::uint32_t scan_mcus_across() const { return scan_across_; }
  int scans_complete() const { return scans_complete_; }
  // Where the marker after the last scan decoded whole lies.
  std::uint64_t complete_scans_end() const { return complete_scans_end_; }
  // The MCUs of the scans decoded whole, and of all the scans reached.
  std::uint64_t complete_scans_mcus() const { return complete_scans_mcus_; }
  std::uint64_t mcus_reached() const { return std::max(mcus_total_, mcus_decoded_); }
  bool AllDcCoded() const {
    for (int c = 0; c < frame_.components; ++c) {
      if (!dc_coded_[static_cast<std::size_t>(c)]) return false;
    }
    return frame_.components > 0;
  }
  bool sequential_scan() const { return scan_.ss == 0 && scan_.se == 63; }

  // Marks of the frame's first scan (sequential, or the DC scan of a
  // progressive frame), where the last run ended in it: one at the start of
  // every MCU row, and the last kRecentMarks MCUs before the end, oldest
  // first.
  const std::vector<McuMark>& row_marks() const { return row_marks_; }
  std::vector<McuMark> RecentMarks() const;
  static constexpr std::size_t kRecentMarks = 4096;

  // The DC values (times their quantiser) of the first component's blocks,
  // by block row and column, from the frame's first scan that codes them;
  // kept across Resume calls of copies of one check.
  std::int32_t DcAt(std::uint32_t block_row, std::uint32_t block_column) const;
  std::uint32_t dc_columns() const { return dc_columns_; }
  const std::vector<std::int32_t>& dc_values() const { return *dc_values_; }
  std::vector<std::int32_t>& dc_values() { return *dc_values_; }
  std::uint32_t dc_rows() const { return dc_rows_; }

  // With RecordInEveryScan, in a progressive frame's AC scans: the activity
  // of each block of the scan last reached, by its index in the scan; shared
  // like the DC values. In a first scan of a band the sizes of its
  // coefficients summed; in a refinement scan the coefficients it makes
  // nonzero.
  bool ac_first_scan() const { return frame_.progressive && scan_.ss > 0 && scan_.ah == 0; }
  bool ac_refinement_scan() const { return frame_.progressive && scan_.ss > 0 && scan_.ah != 0; }
  bool dc_refinement_scan() const { return frame_.progressive && scan_.ss == 0 && scan_.ah != 0; }
  std::vector<std::uint16_t>& activity() { return *activity_; }
  const std::vector<std::uint16_t>& activity() const { return *activity_; }
  // A refinement scan's activity of a block holds two counts: the
  // coefficients the scan makes nonzero, and those of its band that were
  // nonzero before it (each of which the scan gives a correction bit).
  static std::uint16_t RefinementActivity(std::uint64_t before, std::uint64_t added) {
    return static_cast<std::uint16_t>(Count(added) | Count(before) << 8);
  }
  static int MadeNonzero(std::uint16_t activity) { return activity & 0xFF; }
  static int NonzeroBefore(std::uint16_t activity) { return activity >> 8; }

 private:
  static constexpr int kAcLookahead = 10;  // bits of the AC lookup
  static constexpr std::uint8_t kLongCode = 255;
  // What one AC code means to a block: the bits it takes with its
  // coefficient's bits after it (whose value the check needs not), and how far
  // it moves along the block.
  struct AcCode {
    // Code and coefficient bits; for a code past the lookahead, more than the
    // accumulator holds, so that it takes the careful way.
    std::uint8_t length = kLongCode;
    std::uint8_t symbol = 0;  // run << 4 | size
    // Sequential blocks: coefficients passed (run + 1; 16 for sixteen zeros),
    // 0 for the end of block, and past any block for a size over 10 or, as
    // kNoCode, for bits that are no code of the table.
    std::uint8_t advance = 0;
  };
  static constexpr std::uint8_t kNoCode = 255;
  static AcCode AcCodeOf(int symbol, int code_length);

  // Sequential blocks: the AC codes that lie whole (with their coefficient
  // bits) in the next kAcRunBits bits, taken in one lookup, and after them
  // one whose code lies in them but whose coefficient bits go on past them,
  // up to kAcRunMostBits in all (what bits those are the check needs not).
  // A run stops after an end of block, and before a code that does not fit
  // or is none.
  static constexpr int kAcRunBits = 11;
  static_assert(kAcRunBits >= kAcLookahead && kAcRunBits <= 11, "a run's fields must fit");
  // Three runs on one fill of 57 bits, or two and then a code of 26 bits at
  // most; and where the bit reader fills in them it fills once (see
  // QuickAcCodes).
  static constexpr int kAcRunMostBits = 15;
  // A run packed in 32 bits, for one load. Its low bits are added as they
  // are to a block's tally (see QuickAcCodes), which so counts in one
  // addition the bits taken, the codes and the coefficients passed: the
  // run's length in bits (0 to 15; bits 0-5, so that a shift by the run
  // shifts by its length), its codes other than an end of block (bits 6-11)
  // and its reach (bits 12-18): the coefficients it passes, plus one for an
  // end of block (64 where no code fits, or for a reach past any block).
  // Above them: where its codes begin (bit 19 + i: one begins i bits in),
  // and an end of block at its end.
  struct AcRun {
    static constexpr int kCodesAt = 6;
    static constexpr int kReachAt = 12;
    static constexpr int kStartsAt = 19;
    static constexpr std::uint32_t kTally = (1u << kStartsAt) - 1;
    static constexpr std::uint32_t kStarts = ((1u << kAcRunBits) - 1) << kStartsAt;
    static constexpr std::uint32_t kEndsBlock = 1u << 30;
  };
  // kEnded: the block ended (with an MCU's blocks taken in turn, all of
  // them); kLeft: the plain bytes ahead ran out; kNone: the careful way goes
  // on from where it stands.
  enum class Quick { kEnded, kFailed, kLeft, kNone };
  // Near an FF, the bytes ahead without the zeros of stuffed FFs.
  static constexpr std::ptrdiff_t kStagedBytes = 48;

  struct Huffman {
    bool defined = false;
    std::array<std::uint16_t, 512> fast{};  // 9-bit lookahead: length << 8 | symbol
    // AC tables: the code at the top of a kAcLookahead-bit lookahead.
    std::array<AcCode, 1u << kAcLookahead> ac{};
    // See AcRun: 1 << kAcRunBits of them, made for sequential frames only
    // (apart, so that the tables of progressive ones stay small).
    std::vector<std::uint32_t> runs;
    std::array<std::int32_t, 18> max_code{};
    std::array<std::int32_t, 17> offset{};  // symbol index minus code, per length
    std::array<std::uint8_t, 256> symbols{};
  };
  struct Scan {
    std::uint8_t count = 0;
    std::array<std::uint8_t, 4> component{};  // index into the frame
    std::array<std::uint8_t, 4> dc_table{};
    std::array<std::uint8_t, 4> ac_table{};
    std::uint8_t ss = 0, se = 63, ah = 0, al = 0;
  };
  enum class Step { kGoOn, kDone, kFail };

  DecodeResult Finish(DecodeVerdict verdict, std::uint64_t end, const char* reason);
  DecodeResult Fail(std::uint64_t at, const char* reason) {
    return Finish(DecodeVerdict::kDamaged, at, reason);
  }
  DecodeResult Markers(std::uint64_t position);
  DecodeResult ScanData(std::uint64_t from, McuMark start);

  bool ByteAt(std::uint64_t position, std::uint8_t* value) const;
  bool WordAt(std::uint64_t position, std::uint32_t* value) const;
  const char* ReadFrame(std::uint64_t position, std::uint32_t length, bool progressive);
  const char* ReadTables(std::uint64_t position, std::uint32_t length);
  const char* ReadQuantisers(std::uint64_t position, std::uint32_t length);
  const char* ReadScan(std::uint64_t position, std::uint32_t length);

  // The bit reader over entropy-coded data.
  void Seek(std::uint64_t position, int used_bits);
  void Fill();
  void FillByBytes();
  void NoteFilled(std::uint64_t position, int count);
  std::uint64_t FilledPosition(std::uint64_t index) const;
  bool NextByte(std::uint8_t* value);
  void PlaceCursor(std::uint64_t position);
  std::uint64_t CursorPosition() const;
  std::uint32_t Bits(int count);
  void SkipBits(int count);
  bool Symbol(const Huffman& table, int* symbol);
  bool LongSymbol(const Huffman& table, int* symbol);
  static void MakeAcRuns(Huffman* table);
  // An AC code and the coefficient bits that follow it, consumed together.
  bool NextAcCode(const Huffman& table, AcCode* code);
  AcCode LongAcCode(const Huffman& table);
  std::int32_t Extend(int size);
  McuMark MarkHere(std::uint32_t mcu) const;
  std::uint64_t FailurePosition() const;
  bool EndOfInterval(std::uint64_t* marker);
  bool PaddedWithOnes() const;  // the bits left before the marker

  // Where decoding stands in a sequential MCU: in its block `block`, at
  // coefficient `k` (0: before the DC code), with `codes` AC codes taken
  // other than the end of block.
  struct BlockSpot {
    int block;
    int k;
    int codes;
  };
  Step SequentialMcu(std::array<std::int32_t, 4>* dc, std::uint32_t mcu_row,
                     std::uint32_t mcu_column);
  bool SequentialAcCodes(int block, int* k, int* codes);
  Quick QuickAcCodes(BlockSpot* spot, std::array<std::int32_t, 4>* dc, std::uint32_t mcu_row,
                     std::uint32_t mcu_column);
  const Huffman& AcTableOf(int block) const {
    return Table(4u + scan_.ac_table[mcu_block_[static_cast<std::size_t>(block)].scan_component]);
  }
  Step DcFirst(int scan_component, std::int32_t* dc);
  Step DcRefine();
  Step AcFirst(int scan_component, std::uint64_t block, std::uint16_t* activity);
  // `history`: the block's coefficients already nonzero; `added` gets those
  // the scan makes nonzero, also where it fails.
  Step AcRefine(int scan_component, std::uint64_t history, std::uint64_t* added);
  std::uint64_t BlockOfScanMcu(std::uint32_t mcu) const;
  std::uint64_t BandMask() const;  // the coefficients of the scan's band
  // Without a popcount instruction (i686, plain x86-64) the builtin is a
  // library call; these few operations are cheaper.
  static int Count(std::uint64_t bits) {
    bits -= bits >> 1 & 0x5555555555555555u;
    bits = (bits & 0x3333333333333333u) + (bits >> 2 & 0x3333333333333333u);
    bits = (bits + (bits >> 4)) & 0x0F0F0F0F0F0F0F0Fu;
    return static_cast<int>(bits * 0x0101010101010101u >> 56);
  }
  void NoteAdded(std::uint64_t block, std::uint64_t added);
  void RewindHistory();
  void OwnHistory();
  void RecordDc(int component, std::uint32_t row, std::uint32_t column, std::int32_t value);

  const std::vector<StreamPiece>* pieces_ = nullptr;
  std::vector<std::uint64_t> piece_start_;  // offset of each piece
  std::uint64_t stream_end_ = 0;

  // Bit reader state.
  std::size_t piece_ = 0;
  // The next byte to fill, in piece `piece_` that starts at `cursor_base_`.
  const std::uint8_t* piece_data_ = nullptr;
  const std::uint8_t* cursor_ = nullptr;
  const std::uint8_t* cursor_end_ = nullptr;
  // Of the cursor's piece, up to here no byte from the cursor on is an FF.
  const std::uint8_t* plain_end_ = nullptr;
  std::uint64_t cursor_base_ = 0;
  std::uint64_t accumulator_ = 0;
  int bits_ = 0;    // bits held, from the top of the accumulator
  int padded_ = 0;  // of them, zeros standing in for bytes past a marker or the end
  bool stopped_ = false;
  std::uint64_t stopped_at_ = 0;  // the marker or the end that stopped filling
  std::uint64_t filled_ = 0;      // bytes filled since the last seek
  // Where the filled bytes lie, for marks: runs of bytes one after another,
  // the last kRuns of them. A run ends at a stuffed FF or a piece's end.
  struct FilledRun {
    std::uint64_t first = 0;     // the run's first byte, counted as `filled_`
    std::uint64_t position = 0;  // and where it lies
  };
  static constexpr std::uint64_t kRuns = 16;
  std::array<FilledRun, kRuns> runs_{};
  std::uint64_t runs_count_ = 0;

  FrameLayout frame_;
  bool have_frame_ = false;
  // DC 0..3, AC 4..7; shared by copies (a trial of a continuation is one)
  // until a copy defines a table of its own.
  std::shared_ptr<std::array<Huffman, 8>> tables_;
  const Huffman& Table(std::size_t index) const { return (*tables_)[index]; }
  Huffman& OwnTable(std::size_t index) {
    if (tables_.use_count() > 1) tables_ = std::make_shared<std::array<Huffman, 8>>(*tables_);
    return (*tables_)[index];
  }
  std::array<std::uint16_t, 4> dc_quantiser_{};
  std::uint32_t restart_interval_ = 0;
  Scan scan_;
  // The blocks of one of the scan's MCUs in their order: the scan's
  // component, the frame's, its sampling and its place.
  struct McuBlock {
    std::uint8_t scan_component;
    int component;
    std::uint32_t h, v, x, y;
  };
  std::array<McuBlock, 10> mcu_block_{};  // ReadScan takes no more
  int mcu_blocks_ = 0;
  std::uint64_t scan_header_ = 0;
  std::uint32_t scan_mcus_ = 0;
  std::uint32_t scan_across_ = 0;
  std::uint32_t eob_run_ = 0;
  int scans_complete_ = 0;
  std::uint64_t complete_scans_end_ = 0;
  std::uint64_t complete_scans_mcus_ = 0;
  std::array<bool, 4> dc_coded_{};
  std::uint64_t mcus_decoded_ = 0;
  std::uint64_t mcus_before_scan_ = 0;  // in the scans before this one
  std::uint64_t mcus_total_ = 0;
  // Plausibility: whole blocks of nonzero coefficients in a row, which zeros
  // or foreign bytes decode to with the usual tables but pictures never have.
  std::array<std::uint32_t, 4> dense_blocks_{};  // by component of the scan

  bool scans_padded_with_ones_ = true;
  bool require_ones_padding_ = false;
  bool recording_ = true;
  bool every_scan_ = false;
  bool resuming_ = false;  // the scan data a Resume goes on in
  std::vector<McuMark> row_marks_;
  std::vector<McuMark> recent_;  // a ring of kRecentMarks
  std::uint64_t recent_count_ = 0;

  // Shared by copies: what Resume adds lies past what the copy started from.
  std::shared_ptr<std::vector<std::int32_t>> dc_values_;
  std::uint32_t dc_columns_ = 0;
  std::uint32_t dc_rows_ = 0;
  bool dc_recorded_ = false;  // the first component's DC was coded by an earlier scan
  // Progressive: per block, which coefficients are already nonzero; shared
  // by copies until one decodes AC coefficients.
  std::shared_ptr<std::vector<std::uint64_t>> nonzero_;
  // In an AC refinement scan, with marks: the coefficients each MCU's block
  // made nonzero, by the slot of its mark in `recent_`, so that the history
  // can be taken back to a mark.
  std::vector<std::uint64_t> recent_added_;
  // After RewindHistory: the blocks from MCU `rewound_from_` of the scan on
  // hold the history from before the scan, and `rewound_added_` what the
  // first run added to each of them, from that MCU on.
  bool rewound_ = false;
  std::uint32_t rewound_from_ = 0;
  std::shared_ptr<const std::vector<std::uint64_t>> rewound_added_;
  // A Resume in a rewound scan leaves the shared history as it is and keeps
  // its own additions here (a block is read before it is added to, once a
  // scan), until it goes on past the scan or past kLoggedMost of them and
  // takes a history of its own.
  struct Added {
    std::uint64_t block;
    std::uint64_t bits;
  };
  static constexpr std::size_t kLoggedMost = 4096;
  bool logging_ = false;
  std::uint32_t resumed_from_ = 0;
  std::vector<Added> logged_;
  std::shared_ptr<std::vector<std::uint16_t>> activity_;  // see activity()
  std::array<std::uint64_t, 4> block_base_{};  // first block of each component
  std::array<std::uint32_t, 4> blocks_across_{};
};
