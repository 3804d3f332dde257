// Read-ahead policies for tests: one answer always, or answers drawn at random.
#pragma once

#include <functional>
#include <memory>
#include <random>

#include "input/point_pipeline.h"
#include "platform/files.h"

namespace kx::testing {

class FixedReadAhead final : public input::ReadAheadPolicy {
  public:
    explicit FixedReadAhead(bool answer) : answer_(answer) {}
    bool read_ahead(bool) override { return answer_; }

  private:
    bool answer_;
};

// For CoordinateReader::read_ahead_policy: a second thread always, or never, whatever the size.
inline std::function<std::unique_ptr<input::ReadAheadPolicy>(const InputFile&)> read_ahead_always(
    bool answer) {
    return [answer](const InputFile&) { return std::make_unique<FixedReadAhead>(answer); };
}

// Starts and stops the second thread at random: each answer is yes with the given odds.
class RandomReadAhead final : public input::ReadAheadPolicy {
  public:
    RandomReadAhead(unsigned seed, double yes) : rng_(seed), yes_(yes) {}
    bool read_ahead(bool) override { return std::bernoulli_distribution(yes_)(rng_); }

  private:
    std::mt19937 rng_;
    double yes_;
};

}  // namespace kx::testing
