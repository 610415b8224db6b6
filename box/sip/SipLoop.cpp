// SPDX-License-Identifier: Apache-2.0
#include "SipLoop.h"

#include <sys/prctl.h>

#include "LibreLog.h"

#include <re.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>

namespace qzbox::sip {
namespace {

// Runs libre's event loop on its own thread and passes closures to it through an mqueue. Each
// closure sits in a Job owned jointly by its sender and by a heap-allocated shared_ptr that
// crosses the C queue as a raw pointer. The atomic state settles a timeout race: the loop moves
// Queued to Running, the caller moves Queued to Cancelled, and just one can succeed.
struct Job {
    enum State { Queued, Running, Done, Cancelled };
    std::function<std::string()> work;
    std::atomic<int> state{Queued};
    std::mutex mutex;
    std::condition_variable done;
    std::string result;
};

void jobHandler(int, void* data, void*) {
    std::unique_ptr<std::shared_ptr<Job>> holder(static_cast<std::shared_ptr<Job>*>(data));
    Job& job = **holder;
    int expected = Job::Queued;
    if (!job.state.compare_exchange_strong(expected, Job::Running)) return;  // its caller gave up
    std::string result;
    try {
        // An exception must not unwind through libre's C loop; its what() text reaches the caller
        // as an ordinary Done result.
        result = job.work();
    } catch (const std::exception& e) {
        result = e.what();
    }
    // Sharing the waiter's mutex keeps the notify from falling between its predicate check and its
    // sleep.
    std::lock_guard lock(job.mutex);
    job.result = std::move(result);
    job.state = Job::Done;
    job.done.notify_all();
}

std::once_flag gLibreInit;

void initLibre() {
    (void)libre_init();
    routeLibreLog();
}

}  // namespace

SipLoop::~SipLoop() { stop({}); }

bool SipLoop::start() {
    if (running_) return true;
    std::call_once(gLibreInit, initLibre);
    std::promise<bool> ready;
    auto started = ready.get_future();
    thread_ = std::thread([this, &ready] {
        ::prctl(PR_SET_NAME, "qzbox-sip", 0, 0, 0);
        // libre keeps loop state per thread, so both calls belong on the thread that runs re_main.
        if (re_thread_init() != 0 || mqueue_alloc(&mq_, jobHandler, this) != 0) {
            ready.set_value(false);
            re_thread_close();
            return;
        }
        ready.set_value(true);
        (void)re_main(nullptr);
        mq_ = static_cast<::mqueue*>(mem_deref(mq_));
        re_thread_close();
    });
    if (!started.get()) {
        thread_.join();
        return false;
    }
    running_ = true;
    return true;
}

SipLoop::Result SipLoop::run(std::function<std::string()> work, std::chrono::milliseconds wait) {
    Result r;
    if (!running_) return r;
    auto job = std::make_shared<Job>();
    job->work = std::move(work);
    auto* data = new std::shared_ptr<Job>(job);
    if (mqueue_push(mq_, 0, data) != 0) {
        // The handler never sees a pointer that was not queued.
        delete data;
        return r;
    }
    std::unique_lock lock(job->mutex);
    if (job->done.wait_for(lock, wait, [&] { return job->state == Job::Done; })) {
        r.outcome = Result::Outcome::Done;
        r.text = job->result;
        return r;
    }
    int expected = Job::Queued;
    // With a 500 ms wait, a job begun at 400 ms and still running fails this exchange and is
    // Pending; one still queued becomes Cancelled.
    r.outcome = job->state.compare_exchange_strong(expected, Job::Cancelled) ? Result::Outcome::Cancelled
                                                                             : Result::Outcome::Pending;
    return r;
}

void SipLoop::stop(std::function<void()> last) {
    if (!running_) return;
    auto job = std::make_shared<Job>();
    job->work = [last = std::move(last)] {
        if (last) last();
        re_cancel();
        return std::string();
    };
    auto* data = new std::shared_ptr<Job>(job);
    if (mqueue_push(mq_, 0, data) != 0) {
        delete data;
        re_cancel();  // from another thread: the loop ends at its next wake
    }
    thread_.join();
    running_ = false;
}

}  // namespace qzbox::sip
