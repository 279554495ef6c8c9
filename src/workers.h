// A fixed set of std::threads that run the numbered tasks of one batch at a
// time, for a thread that waits for them in short steps, so that it can poll
// for interrupts and draw progress meanwhile; that thread may run tasks too.
// Needs no R.
//
// What a caller may rely on: tasks run at most once each, on the workers, or
// on the waiting thread when it asks for them; a task must not throw. After wait() returns, every
// task of the batch has ended and what the tasks wrote is visible. Destroying the pool (also while
// an exception from the poll unwinds the caller) skips the tasks not yet
// started, waits for those running, and joins every thread.
#ifndef FERROLUND_WORKERS_H
#define FERROLUND_WORKERS_H

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

// The cores this process may run on: its CPU affinity where the system
// tells it, else the machine's hardware threads; at least 1.
int AvailableCores();

// How often a waiting thread polls: well inside the half second within
// which an interrupt must act.
constexpr double kPollSeconds = 0.1;

class WorkerPool {
 public:
  explicit WorkerPool(int workers);
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // Starts tasks 0 to count - 1; the previous batch must have been waited for.
  void start(size_t count, std::function<void(size_t)> task);

  // Waits until the batch has ended, calling poll about every pollSeconds
  // meanwhile. poll may throw; the batch then goes on until the pool ends.
  // While runsHere holds for the next task (always, in a pool without
  // workers), this thread runs it itself, and polls between such tasks: a
  // task it takes delays the poll until it ends. Before any task, while the
  // batch runs, this thread runs slices of its own work (ownWork returns
  // false when none waits), polling between them as between tasks; ownWork
  // may throw, as poll may.
  void wait(const std::function<void()>& poll, double pollSeconds,
            const std::function<bool(size_t)>& runsHere = nullptr,
            const std::function<bool()>& ownWork = nullptr);
  // For runsHere: the waiting thread takes any task.
  static bool RunsAny(size_t) { return true; }

  // Skips the batch's tasks not yet started and waits for the running ones,
  // without polling: for a frame whose data the tasks use, as it is left.
  void drain();

 private:
  void work();
  void stop();  // ends the workers and joins them

  std::mutex m_mutex;
  std::condition_variable m_taskReady;
  std::condition_variable m_batchDone;
  std::function<void(size_t)> m_task;
  size_t m_count = 0;
  size_t m_next = 0;     // the next task to hand out
  size_t m_running = 0;  // tasks handed out and not yet ended
  bool m_stopping = false;
  std::vector<std::thread> m_threads;
};

// Drains the pool when a frame whose data its tasks use is left, an
// exception's way included; declared after that data.
class DrainOnExit {
 public:
  explicit DrainOnExit(WorkerPool& pool) : m_pool(pool) {}
  ~DrainOnExit() { m_pool.drain(); }
  DrainOnExit(const DrainOnExit&) = delete;
  DrainOnExit& operator=(const DrainOnExit&) = delete;

 private:
  WorkerPool& m_pool;
};

#endif
