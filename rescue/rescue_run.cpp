/*
 * Builds a rescue's starting state: raises options too small to work with, asks the source its
 * size once, and sizes the map and the two read buffers from the results.
 */
#include "rescue/rescue_run.h"

#include <algorithm>

RescueRun StartRescue(RescueSource& source, const RescueOptions& options) {
  RescueRun run;
  run.source = &source;
  run.options = options;
  // Comes first because the cluster and scrape minimums build on it; a zero would also be a
  // divisor in AlignDown and MarkFailed.
  run.options.sector_size = std::max<std::uint32_t>(run.options.sector_size, 1);
  run.options.cluster_size =
      std::max<std::size_t>(run.options.cluster_size, run.options.sector_size);
  run.options.scrape_area =
      std::max<std::uint64_t>(run.options.scrape_area, run.options.sector_size);
  run.options.first_skip = std::max<std::uint64_t>(run.options.first_skip, 1);
  run.options.max_skip = std::max(run.options.max_skip, run.options.first_skip);
  run.options.gone_check_every = std::max<std::uint32_t>(run.options.gone_check_every, 1);
  const std::optional<std::uint64_t> size = source.Size();
  run.size_told = size.has_value();
  run.map = NewMap(size.value_or(kUnknownEnd));
  run.first_pass.next_skip = run.options.first_skip;
  run.scratch.resize(run.options.cluster_size);
  run.check_sector.resize(run.options.sector_size);
  return run;
}
