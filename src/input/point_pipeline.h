// The scanner on a second thread: it reads, cuts and parses the file ahead
// while the conversion runs, handing point lines over in batches. The reader
// sees exactly what the scanner alone would deliver, in the same order, with
// the same line numbers and the same end.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "input/point_scanner.h"

namespace kx::input {

class PointPipeline final : public PointSource {
  public:
    static constexpr std::size_t kBatchPoints = 8192;
    static constexpr std::size_t kBatches = 4;  // bounds the memory read ahead

    // Starts the thread at once; file must outlive the pipeline.
    explicit PointPipeline(kx::InputFile& file,
                           std::size_t block_size = PointScanner::kDefaultBlockSize,
                           std::size_t batch_points = kBatchPoints);
    ~PointPipeline() override;
    PointPipeline(const PointPipeline&) = delete;
    PointPipeline& operator=(const PointPipeline&) = delete;

    Status next(PointLine& out) override {
        if (at_ < current_->count) {
            out = current_->points[at_++];
            line_number_ = out.line_number;
            break_seen_ = false;
            return POINT;
        }
        return next_batch(out);
    }
    Status next_run(const PointLine*& first, std::size_t& count) override;
    std::int32_t line_number() const override { return line_number_; }
    bool break_seen() const override { return break_seen_; }

  private:
    struct Batch {
        explicit Batch(std::size_t capacity) : points(capacity) {}
        std::vector<PointLine> points;
        std::size_t count = 0;
        Status end = POINT;  // END or READ_FAILED after the last point of the file
        std::int32_t end_line_number = 0;
        bool end_break_seen = false;
        // What the scanner threw (end is then READ_FAILED); next() throws it again.
        std::exception_ptr error;
    };

    Status next_batch(PointLine& out);
    // The next full batch into current_ (at_ 0), or the end that stays.
    Status take_batch();
    void produce();

    PointScanner scanner_;
    std::vector<std::unique_ptr<Batch>> storage_;
    std::size_t batch_points_;
    Batch empty_{0};  // current_ before the first batch arrives
    Batch* current_ = &empty_;
    std::size_t at_ = 0;
    std::int32_t line_number_ = 0;
    bool break_seen_ = true;

    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Batch*> free_;
    std::deque<Batch*> full_;
    bool stop_ = false;
    std::thread thread_;
};

}  // namespace kx::input
