// The ratio of a measured path to its reference, both timed in alternated
// rounds of the same run: robust to the rounds a loaded machine preempts,
// and to a load that comes and goes during the run (both see it alike).
#pragma once

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "support/median.h"

namespace hub::bench {

// The value below which `q` (0..1) of the rounds lie, interpolated; the
// rounds must not be empty.
inline double Quantile(std::vector<double> rounds, double q) {
  std::sort(rounds.begin(), rounds.end());
  const double at = q * static_cast<double>(rounds.size() - 1);
  const auto below = static_cast<size_t>(at);
  const size_t above = std::min(below + 1, rounds.size() - 1);
  return rounds[below] + (rounds[above] - rounds[below]) * (at - static_cast<double>(below));
}

// `measured` against `reference`, round i of one beside round i of the
// other: the median of the rounds' own ratios (a load that comes and goes
// touches both of a round alike), and as its spread their middle half
// (quartiles); the medians of each path are told beside it.
struct AlternatedRatio {
  double measured = 0;   // median ms
  double reference = 0;  // median ms
  double ratio = 0;  // median of the per-round ratios
  double low = 0;   // first quartile of the per-round ratios
  double high = 0;  // third quartile
  size_t rounds = 0;

  static AlternatedRatio Of(const std::vector<double>& measured, const std::vector<double>& reference) {
    AlternatedRatio r;
    r.rounds = std::min(measured.size(), reference.size());
    if (r.rounds == 0) return r;
    r.measured = Median(measured);
    r.reference = Median(reference);
    std::vector<double> each;
    for (size_t i = 0; i < r.rounds; ++i) each.push_back(reference[i] > 0 ? measured[i] / reference[i] : 0);
    r.ratio = Quantile(each, 0.5);
    r.low = Quantile(each, 0.25);
    r.high = Quantile(each, 0.75);
    return r;
  }

  // "1.12 [0.95-1.31]"
  std::string Text() const {
    char text[64];
    std::snprintf(text, sizeof text, "%.2f [%.2f-%.2f]", ratio, low, high);
    return text;
  }
};

}  // namespace hub::bench
