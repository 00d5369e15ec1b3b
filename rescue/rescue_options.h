#pragma once
// Every limit of a rescue, with the reason for its default. The times below
// assume a card whose failed read takes about a second, as worn flash does.

#include <cstddef>
#include <cstdint>

struct RescueOptions {
  // What a failed read is narrowed down to, and what is counted as failed:
  // the sector of removable drives.
  std::uint32_t sector_size = 512;
  // The largest read after the first pass. 64 KiB finds readable islands of
  // that size, while a read that fails whole (as on a Windows raw device)
  // wastes at most this much of a readable area next to a bad one.
  std::size_t cluster_size = 64u << 10;
  // The first pass's first skip after a failed read; it doubles at each
  // failure in a row. 64 KiB passes over a small bad patch in one step.
  std::uint64_t first_skip = 64u << 10;
  // The largest skip. A dead GiB then costs about 25 failed reads in the
  // first pass (11 doubling steps, then 64 MiB at a time), and what is
  // skipped is read again later anyway.
  std::uint64_t max_skip = 64u << 20;
  // Failed reads allowed after the first pass, spent coarse to fine. 544
  // keeps a dead GiB at 600 failed reads in all, ten minutes at a second
  // each, and still finds the readable gaps of a worn stretch (each costs
  // a few failed reads to bound to the sector).
  std::uint64_t failed_read_budget = 544;
  // While failures go on, a sector that was read before is read again after
  // the first failure and every this many: when it fails too, the source is
  // gone. 16 costs one good read per 16 failed ones.
  std::uint32_t gone_check_every = 16;
  // Where the size is not known, this much unreadable in a row counts as the
  // end of what can be read: a device that no longer answers looks the same.
  std::uint64_t unknown_size_dead_stretch = 64u << 20;
  // Areas no larger than this are no longer split but read sector by sector.
  std::uint64_t scrape_area = 8u << 10;
};
