#include "workers.h"

#if defined(__linux__)
#include <pthread.h>
#include <sched.h>
#endif

#include <chrono>

#include "errors.h"

namespace {

// A task run by the waiting thread raises its errors as on a worker: it must
// not call R while the workers still use the data.
class RunsAsWorker {
 public:
  RunsAsWorker() : m_was(t_onWorkerThread) { t_onWorkerThread = true; }
  ~RunsAsWorker() { t_onWorkerThread = m_was; }
  RunsAsWorker(const RunsAsWorker&) = delete;
  RunsAsWorker& operator=(const RunsAsWorker&) = delete;

 private:
  bool m_was;
};

}  // namespace

int AvailableCores() {
#if defined(__linux__) && defined(CPU_COUNT)
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) return CPU_COUNT(&set);
#endif
  const unsigned hardware = std::thread::hardware_concurrency();
  return hardware > 0 ? static_cast<int>(hardware) : 1;
}

WorkerPool::WorkerPool(int workers) {
  // A thread the system refuses ends the pool's making: those started so
  // far are joined, since a joinable thread may not be destroyed.
  try {
    m_threads.reserve(static_cast<size_t>(workers));
    for (int i = 0; i < workers; ++i) m_threads.emplace_back([this] { work(); });
  } catch (...) {
    stop();
    throw;
  }
}

WorkerPool::~WorkerPool() { stop(); }

void WorkerPool::stop() {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_stopping = true;
  }
  m_taskReady.notify_all();
  for (std::thread& thread : m_threads) thread.join();
}

void WorkerPool::start(size_t count, std::function<void(size_t)> task) {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_task = std::move(task);
    m_count = count;
    m_next = 0;
  }
  m_taskReady.notify_all();
}

void WorkerPool::wait(const std::function<void()>& poll, double pollSeconds,
                      const std::function<bool(size_t)>& runsHere,
                      const std::function<bool()>& ownWork) {
  using Clock = std::chrono::steady_clock;
  const auto step =
      std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(pollSeconds));
  // Without workers this thread is the only one to run the tasks.
  const bool alone = m_threads.empty();
  std::unique_lock<std::mutex> lock(m_mutex);
  auto pollAt = Clock::now() + step;
  while (ownWork && (m_next < m_count || m_running > 0)) {
    lock.unlock();
    const bool worked = ownWork();
    if (worked && Clock::now() >= pollAt) {
      poll();
      pollAt = Clock::now() + step;
    }
    lock.lock();
    if (!worked) break;
  }
  for (; m_next < m_count && (alone || (runsHere && runsHere(m_next)));) {
    const size_t index = m_next++;
    ++m_running;
    lock.unlock();
    {
      RunsAsWorker asWorker;
      m_task(index);  // only start(), on this thread, replaces it
    }
    lock.lock();
    --m_running;
    if (Clock::now() < pollAt) continue;
    lock.unlock();
    poll();
    lock.lock();
    pollAt = Clock::now() + step;
  }
  while (m_next < m_count || m_running > 0) {
    if (m_batchDone.wait_for(lock, step, [this] { return m_next >= m_count && m_running == 0; }))
      break;
    lock.unlock();
    poll();
    lock.lock();
  }
}

void WorkerPool::drain() {
  std::unique_lock<std::mutex> lock(m_mutex);
  m_next = m_count;
  m_batchDone.wait(lock, [this] { return m_running == 0; });
}

namespace {

// A worker woken for a batch does not take the core of the thread that
// woke it, which goes on reading the data that the workers need next:
// stalled there on a busy machine, it kept them all waiting.
void MarkAsBatchThread() {
#if defined(__linux__) && defined(SCHED_BATCH)
  sched_param param{};
  pthread_setschedparam(pthread_self(), SCHED_BATCH, &param);
#endif
}

}  // namespace

void WorkerPool::work() {
  t_onWorkerThread = true;
  MarkAsBatchThread();
  std::unique_lock<std::mutex> lock(m_mutex);
  for (;;) {
    m_taskReady.wait(lock, [this] { return m_stopping || m_next < m_count; });
    if (m_stopping) return;
    const size_t index = m_next++;
    ++m_running;
    lock.unlock();
    m_task(index);
    lock.lock();
    if (--m_running == 0 && m_next >= m_count) m_batchDone.notify_all();
  }
}
