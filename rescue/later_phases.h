#pragma once
// After the first pass, the phases that go back for what it skipped or
// failed, each taking the map forward and all spending one budget of failed
// reads (RescueOptions::failed_read_budget), coarse to fine. Each read that
// gives data is handed to `recovered` at its offset.

#include <cstddef>
#include <cstdint>
#include <functional>

#include "rescue/rescue_run.h"

using RecoveredBytes =
    std::function<void(std::uint64_t offset, const std::uint8_t* data, std::size_t size)>;

// Where the size was not told and the first pass found the end right after
// a skip, the end lies somewhere in what it skipped: halving that by single
// sectors finds it.
void FindEndAfterSkip(RescueRun* run, const RecoveredBytes& recovered);
// Non-tried areas, read in clusters from both of their ends until a read
// fails at each: what the first pass skipped next to what it read.
void ReturnToNonTried(RescueRun* run, const RecoveredBytes& recovered);
// Non-trimmed areas next to finished data, read sector by sector from that
// edge until a sector fails, which is bad; what lies between two trimmed
// edges is non-scraped.
void TrimEdges(RescueRun* run, const RecoveredBytes& recovered);
// Probes over what is still unsettled, on a grid whose spacing halves from
// level to level, so coarse before fine: where a probe (a cluster, or a
// quarter of the spacing) reads, outwards from it, and the new edges
// trimmed. So readable islands inside a long bad stretch are found, the
// largest first, whatever their phase against the probes.
void SplitCoarseToFine(RescueRun* run, const RecoveredBytes& recovered);
// What is still unsettled, sector by sector, while the budget lasts.
void ScrapeSectors(RescueRun* run, const RecoveredBytes& recovered);

// The phases above in turn, then, where anything was not read, a last check
// that the source is still there. Does nothing once the rescue has stopped.
void RunLaterPhases(RescueRun* run, const RecoveredBytes& recovered);
