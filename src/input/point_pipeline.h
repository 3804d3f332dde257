// The scanner, on a second thread where that pays: it reads, cuts and parses
// the file ahead while the conversion runs, handing point lines over in
// batches. Whether it pays is asked again as the file is read, so a run
// moves to one thread when the second one stops paying and back to two
// when it may pay again. The reader sees exactly what the scanner alone would
// deliver, in the same order, with the same line numbers and the same end.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "input/point_scanner.h"

namespace kx::input {

// Decides whether the file is read ahead on a second thread; asked at the
// start and then every so many points.
class ReadAheadPolicy {
  public:
    virtual ~ReadAheadPolicy() = default;
    // reading_ahead: whether the second thread runs now. True: have it run from here on.
    virtual bool read_ahead(bool reading_ahead) = 0;
};

// The policy of the programs, from what the machine shows. The second thread
// gives wall time and costs processor time, and it is kept only while it
// gives at least as much as it costs. The file is read in step at first:
// a stretch of points to warm up, then one that measures one thread's wall
// and processor time for so many points;
// then, when a processor is free, the thread starts, and each stretch of as
// many points read ahead is weighed against the last one read in step: the
// thread stays while the wall time saved is at least the processor time
// added (wall + CPU no more than one thread's). Taking turns with each other
// or with whatever else runs, or running side by side on processors that
// slow each other down, the two threads fail that, and the file goes on in
// step. After a stop, the next start waits twice as long as before (up to 8
// questions).
class MeasuredReadAhead final : public ReadAheadPolicy {
  public:
    // What the policy reads off the machine; the platform's by default, a
    // test's own otherwise.
    struct Machine {
        double (*cpu_seconds)();  // of the whole process
        double (*wall_seconds)();
        int (*spare_processors)();
    };
    static const Machine kThisMachine;

    explicit MeasuredReadAhead(const Machine& machine = kThisMachine) : machine_(machine) {}
    bool read_ahead(bool reading_ahead) override;

  private:
    const Machine machine_;
    double cpu_ = 0;   // process CPU seconds at the last question
    double wall_ = 0;  // and the time then
    int unmeasured_ = 2;  // questions before one thread's cost is measured
    // Wall + CPU seconds of the last stretch read in step; negative before one.
    double one_thread_cost_ = -1;
    int wait_ = 0;  // questions to let pass before a start is tried again
    int backoff_ = 1;
};

class PointPipeline final : public PointSource {
  public:
    static constexpr std::size_t kBatchPoints = 8192;
    static constexpr std::size_t kBatches = 4;  // bounds the memory read ahead
    // About 0.1 s of conversion between questions to the policy: long enough
    // for the clock of the process's processor time, which counts the other
    // thread's time only at its ticks, to be measured to within a few percent.
    static constexpr std::int64_t kCheckPoints = 1 << 21;

    // Without a policy the second thread starts at once and runs to the end;
    // with one, the policy decides at once and every check_points points.
    // file must outlive the pipeline.
    explicit PointPipeline(kx::InputFile& file,
                           std::size_t block_size = PointScanner::kDefaultBlockSize,
                           std::size_t batch_points = kBatchPoints,
                           std::unique_ptr<ReadAheadPolicy> policy = nullptr,
                           std::int64_t check_points = kCheckPoints);
    ~PointPipeline() override;
    PointPipeline(const PointPipeline&) = delete;
    PointPipeline& operator=(const PointPipeline&) = delete;

    Status next(PointLine& out) override;
    Status next_run(const PointLine*& first, std::size_t& count) override;
    std::int32_t line_number() const override {
        return ahead_ ? line_number_ : scanner_.line_number();
    }
    bool break_seen() const override { return ahead_ ? break_seen_ : scanner_.break_seen(); }

    // Whether the second thread runs (or its batches are still being taken).
    bool reading_ahead() const { return ahead_; }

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

    // Asks the policy when the points since the last question are due.
    void check(std::size_t points);
    void start_thread();
    void stop_thread();
    // The next full batch into current_ (at_ 0), the end that stays, or,
    // once a stopped thread's batches are all taken, STOPPED: the scanner
    // goes on in step from where the thread left it.
    enum Taken { TAKEN, ENDED, STOPPED };
    Taken take_batch(Status& end);
    void produce();

    PointScanner scanner_;
    std::unique_ptr<ReadAheadPolicy> policy_;
    const std::int64_t check_points_;
    std::int64_t until_check_;
    bool no_thread_ = false;  // one could not be started: stay in step

    std::vector<std::unique_ptr<Batch>> storage_;
    std::size_t batch_points_;
    Batch empty_{0};  // current_ when no batch is held
    Batch* current_ = &empty_;
    std::size_t at_ = 0;
    std::int32_t line_number_ = 0;
    bool break_seen_ = true;
    bool ahead_ = false;

    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Batch*> free_;
    std::deque<Batch*> full_;
    bool stop_ = false;           // the thread is to end after its batch
    bool producer_done_ = false;  // it has ended
    std::thread thread_;
};

}  // namespace kx::input
