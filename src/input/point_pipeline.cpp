#include "input/point_pipeline.h"

#include <system_error>

#include "platform/processors.h"
#include "platform/stop_signals.h"

namespace kx::input {

const MeasuredReadAhead::Machine MeasuredReadAhead::kThisMachine = {
    kx::process_cpu_seconds, kx::monotonic_seconds, kx::spare_processors};

bool MeasuredReadAhead::read_ahead(bool reading_ahead) {
    const double cpu = machine_.cpu_seconds();
    const double wall = machine_.wall_seconds();
    const double cost = (cpu - cpu_) + (wall - wall_);  // of the stretch since the last question
    cpu_ = cpu;
    wall_ = wall;
    // Nothing measured yet at the start; the first stretch, one thread
    // again, only warms up (it measured up to half as costly again as the
    // next ones, which would make two threads look cheaper than they are).
    if (unmeasured_ > 0) {
        --unmeasured_;
        return false;
    }
    if (reading_ahead) {
        if (one_thread_cost_ < 0 || cost <= one_thread_cost_) return true;
        // It cost more than it gave: back to one thread, and wait longer each time.
        wait_ = backoff_;
        if (backoff_ < 8) backoff_ *= 2;
        return false;
    }
    one_thread_cost_ = cost;
    if (wait_ > 0) {
        --wait_;
        return false;
    }
    return machine_.spare_processors() > 0;
}

PointPipeline::PointPipeline(kx::InputFile& file, std::size_t block_size, std::size_t batch_points,
                             std::unique_ptr<ReadAheadPolicy> policy, std::int64_t check_points)
    : scanner_(file, block_size),
      policy_(std::move(policy)),
      check_points_(check_points < 1 ? 1 : check_points),
      until_check_(check_points_),
      batch_points_(batch_points == 0 ? 1 : batch_points) {
    for (std::size_t i = 0; i < kBatches; ++i)
        storage_.push_back(std::make_unique<Batch>(batch_points_));
    if (!policy_ || policy_->read_ahead(false)) start_thread();
}

PointPipeline::~PointPipeline() {
    stop_thread();
}

void PointPipeline::start_thread() {
    // Every batch is free and none is held: the thread starts where the scanner stands.
    free_.clear();
    full_.clear();
    for (const auto& batch : storage_) free_.push_back(batch.get());
    current_ = &empty_;
    at_ = 0;
    stop_ = false;
    producer_done_ = false;
    line_number_ = scanner_.line_number();
    break_seen_ = scanner_.break_seen();
    try {
        thread_ = std::thread([this] {
            kx::keep_stop_signals_off_this_thread();
            produce();
        });
    } catch (const std::system_error&) {
        no_thread_ = true;  // no thread to be had: read in step
        return;
    }
    ahead_ = true;
}

void PointPipeline::stop_thread() {
    if (!thread_.joinable()) return;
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
            if (stop_) {
                producer_done_ = true;
                changed_.notify_all();
                return;
            }
            batch = free_.front();
            free_.pop_front();
        }
        batch->count = 0;
        batch->error = nullptr;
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
            if (batch->end != POINT) producer_done_ = true;
        }
        changed_.notify_all();
        if (batch->end != POINT) return;
    }
}

void PointPipeline::check(std::size_t points) {
    until_check_ -= static_cast<std::int64_t>(points);
    if (until_check_ > 0 || !policy_) return;
    until_check_ = check_points_;
    if (ahead_) {
        if (!stop_ && !policy_->read_ahead(true)) {
            // The thread ends after its batch; the batches it filled are taken first.
            std::lock_guard<std::mutex> lock(mutex_);
            stop_ = true;
            changed_.notify_all();
        }
    } else if (!no_thread_ && policy_->read_ahead(false)) {
        start_thread();
    }
}

PointPipeline::Taken PointPipeline::take_batch(Status& end) {
    if (current_->end != POINT) {  // the file has ended; stay there
        line_number_ = current_->end_line_number;
        break_seen_ = current_->end_break_seen;
        if (current_->error) std::rethrow_exception(current_->error);
        end = current_->end;
        return ENDED;
    }
    std::unique_lock<std::mutex> lock(mutex_);
    if (current_ != &empty_) {
        free_.push_back(current_);
        current_ = &empty_;
        changed_.notify_all();
    }
    changed_.wait(lock, [this] { return !full_.empty() || producer_done_; });
    if (full_.empty()) {
        // A stopped thread has handed over all it read: the scanner stands
        // right after the last point taken.
        lock.unlock();
        thread_.join();
        ahead_ = false;
        return STOPPED;
    }
    current_ = full_.front();
    full_.pop_front();
    lock.unlock();
    at_ = 0;
    return TAKEN;
}

PointSource::Status PointPipeline::next(PointLine& out) {
    for (;;) {
        if (!ahead_) {
            const Status status = scanner_.next(out);
            if (status == POINT) check(1);
            return status;
        }
        if (at_ < current_->count) {
            out = current_->points[at_++];
            line_number_ = out.line_number;
            break_seen_ = false;
            check(1);
            return POINT;
        }
        Status end = POINT;
        if (take_batch(end) == ENDED) return end;
    }
}

PointSource::Status PointPipeline::next_run(const PointLine*& first, std::size_t& count) {
    for (;;) {
        if (!ahead_) {
            const Status status = scanner_.next_run(first, count);
            if (status == POINT) check(count);
            return status;
        }
        if (at_ < current_->count) break;
        Status end = POINT;
        if (take_batch(end) == ENDED) {
            count = 0;
            return end;
        }
    }
    first = current_->points.data() + at_;
    count = current_->count - at_;
    at_ = current_->count;
    line_number_ = first[count - 1].line_number;
    break_seen_ = false;
    check(count);
    return POINT;
}

}  // namespace kx::input
