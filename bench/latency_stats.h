// Summary of a set of latency samples: median and 99th percentile by nearest
// rank (the smallest sample with at least that share of samples at or below
// it), and the mean.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <numeric>
#include <vector>

namespace palvo::bench {

struct LatencyStats {
  double median = 0;
  double p99 = 0;
  double mean = 0;
};

// `samples` is reordered. All zero for no samples.
inline LatencyStats Summarise(std::vector<double>& samples) {
  LatencyStats stats;
  if (samples.empty()) return stats;
  std::sort(samples.begin(), samples.end());
  auto rank = [&](double share) {
    const auto r = static_cast<std::size_t>(std::ceil(share * double(samples.size())));
    return samples[std::clamp<std::size_t>(r, 1, samples.size()) - 1];
  };
  stats.median = rank(0.50);
  stats.p99 = rank(0.99);
  stats.mean = std::accumulate(samples.begin(), samples.end(), 0.0) / double(samples.size());
  return stats;
}

}  // namespace palvo::bench
