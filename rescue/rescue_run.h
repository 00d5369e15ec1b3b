#pragma once
// One rescue of one source: its map, where the first pass stands, the failed
// reads spent, and why it stopped if it did. The programs hold one and drive
// it with NextBlock (first_pass.h), then RunLaterPhases (later_phases.h).

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "rescue/rescue_map.h"
#include "rescue/rescue_options.h"
#include "rescue/source.h"

enum class StopReason {
  kNone,
  kGone,         // the source is no longer there
  kEndedEarly,   // it gave nothing more before the size it told
  kEndNotFound,  // unreadable from here on, and its size is not known
  kStopRequested,  // the program was asked to stop: what is left stays untried
};

struct FailedReads {
  std::uint64_t first_pass = 0;
  std::uint64_t later = 0;        // spent from RescueOptions::failed_read_budget
  std::uint64_t gone_checks = 0;  // at most 1: a check that fails ends the rescue
  std::uint64_t in_a_row = 0;     // since the last read that gave data
  std::uint64_t Total() const { return first_pass + later + gone_checks; }
};

struct FirstPassCursor {
  std::uint64_t next = 0;           // the offset of the next block handed out
  std::uint64_t skipped_until = 0;  // skipped after a failure: handed out as zeros, non-tried
  std::uint64_t next_skip = 0;      // the skip after the next failure
  std::uint64_t dead_since = 0;     // where the current run of failures began
};

struct RescueRun {
  RescueSource* source = nullptr;
  RescueOptions options;
  bool size_told = false;  // by the source; else the end is where reading finds it
  RescueMap map;
  FirstPassCursor first_pass;
  FailedReads failed;
  std::optional<std::uint64_t> good_sector;  // read before: read again to tell gone from bad
  std::uint64_t last_failure_at = 0;
  StopReason stop = StopReason::kNone;
  // Asked before every read: a program that can be interrupted (Ctrl-C)
  // stops here rather than after up to a whole budget of slow failed reads.
  std::function<bool()> stop_requested;
  std::uint64_t stopped_at = 0;
  std::vector<std::uint8_t> scratch;       // the later phases' reads, one cluster
  std::vector<std::uint8_t> check_sector;  // the gone check's read
};

// `source` must outlive the run. Options are taken as given, except that a
// cluster is at least a sector and the scrape area at least a sector.
RescueRun StartRescue(RescueSource& source, const RescueOptions& options);
