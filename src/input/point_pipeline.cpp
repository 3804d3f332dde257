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

// Nothing may leave the scanner's thread: an exception ends the file there,
// and the reader gets it after the points before it.
inline PointSource::Status PointPipeline::next_point(Batch& batch) {
    try {
        return scanner_.next(batch.points[batch.count]);
    } catch (...) {
        batch.error = std::current_exception();
        return READ_FAILED;
    }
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
        batch->end = POINT;
        while (batch->count < batch_points_) {
            const Status status = next_point(*batch);
            if (status != POINT) {
                batch->end = status;
                batch->end_line_number = scanner_.line_number();
                batch->end_break_seen = scanner_.break_seen();
                break;
            }
            ++batch->count;
        }
        {
            std::lock_guard<std::mutex> lock(mutex_);
            full_.push_back(batch);
        }
        changed_.notify_all();
        if (batch->end != POINT) return;
    }
}

PointSource::Status PointPipeline::next_batch(PointLine& out) {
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
    return next(out);
}

}  // namespace kx::input
