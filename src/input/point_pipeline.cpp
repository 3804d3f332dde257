#include "input/point_pipeline.h"

#include "platform/stop_signals.h"

namespace kx::input {

PointPipeline::PointPipeline(kx::InputFile& file, std::size_t block_size, std::size_t batch_points)
    : scanner_(file, block_size), batch_points_(batch_points == 0 ? 1 : batch_points) {
    for (std::size_t i = 0; i < kBatches; ++i) {
        storage_.push_back(std::make_unique<Batch>(batch_points_));
        free_.push_back(storage_.back().get());
    }
    thread_ = std::thread([this] {
        kx::keep_stop_signals_off_this_thread();
        produce();
    });
}

PointPipeline::~PointPipeline() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stop_ = true;
    }
    changed_.notify_all();
    thread_.join();
}

void PointPipeline::produce() {
    for (;;) {
        Batch* batch = nullptr;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            changed_.wait(lock, [this] { return stop_ || !free_.empty(); });
            if (stop_) return;
            batch = free_.front();
            free_.pop_front();
        }
        batch->count = 0;
        // Nothing may leave the scanner's thread: an exception ends the file
        // there, and the reader gets it after the points before it.
        try {
            batch->end = scanner_.fill(batch->points.data(), batch->count, batch_points_);
        } catch (...) {
            batch->error = std::current_exception();
            batch->end = READ_FAILED;
        }
        if (batch->end != POINT) {
            batch->end_line_number = scanner_.line_number();
            batch->end_break_seen = scanner_.break_seen();
        }
        {
            std::lock_guard<std::mutex> lock(mutex_);
            full_.push_back(batch);
        }
        changed_.notify_all();
        if (batch->end != POINT) return;
    }
}

PointSource::Status PointPipeline::take_batch() {
    if (current_->end != POINT) {  // the file has ended; stay there
        line_number_ = current_->end_line_number;
        break_seen_ = current_->end_break_seen;
        if (current_->error) std::rethrow_exception(current_->error);
        return current_->end;
    }
    std::unique_lock<std::mutex> lock(mutex_);
    if (current_ != &empty_) {
        free_.push_back(current_);
        changed_.notify_all();
    }
    changed_.wait(lock, [this] { return !full_.empty(); });
    current_ = full_.front();
    full_.pop_front();
    lock.unlock();
    at_ = 0;
    return POINT;
}

PointSource::Status PointPipeline::next_batch(PointLine& out) {
    const Status status = take_batch();
    return status == POINT ? next(out) : status;
}

PointSource::Status PointPipeline::next_run(const PointLine*& first, std::size_t& count) {
    while (at_ == current_->count) {
        const Status status = take_batch();
        if (status != POINT) {
            count = 0;
            return status;
        }
    }
    first = current_->points.data() + at_;
    count = current_->count - at_;
    at_ = current_->count;
    line_number_ = first[count - 1].line_number;
    break_seen_ = false;
    return POINT;
}

}  // namespace kx::input
