// The module's one way of reporting failure: a printf-style message raised as
// Rcpp::exception, which the entry point turns into an R error condition.
#ifndef FERROLUND_ERRORS_H
#define FERROLUND_ERRORS_H

#include <cstddef>
#include <new>
#include <stdexcept>
#include <string>

// Longest message text; longer formatted texts are cut to this many characters.
constexpr int kMaxMessageLength = 16383;

// Formats the message and throws it as Rcpp::exception. The format is always
// a literal; text from the file or the caller enters only as an argument.
[[noreturn]] void Throw(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Set on a worker thread of a threaded read. Rcpp::exception looks up one of
// Rcpp's routines through R when it is made, so there Throw raises the same
// message as a WorkerError, which the R thread raises again as
// Rcpp::exception.
inline thread_local bool t_onWorkerThread = false;

class WorkerError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Formats exactly as Throw would, and returns the text instead of throwing it.
std::string getString(const char* format, ...) __attribute__((format(printf, 1, 2)));

// A failed allocation whose purpose and size are known. what() stays
// std::bad_alloc's, so that a caller that does not look closer (the module)
// sees what it always saw; the CSV-mode read names both.
class AllocationFailure : public std::bad_alloc {
 public:
  AllocationFailure(const char* purpose, size_t bytes) : m_purpose(purpose), m_bytes(bytes) {}
  const char* purpose() const { return m_purpose; }  // "a column's values"
  size_t bytes() const { return m_bytes; }

 private:
  const char* m_purpose;
  size_t m_bytes;
};

// Allocates bytes with operator new (aligned when alignment is not 0), or
// throws AllocationFailure for purpose.
inline void* AllocateFor(const char* purpose, size_t bytes, size_t alignment = 0) {
  try {
    return alignment == 0 ? ::operator new(bytes)
                          : ::operator new (bytes, std::align_val_t{alignment});
  } catch (const std::bad_alloc&) {
    throw AllocationFailure(purpose, bytes);
  }
}
// The error of a text that is not valid UTF-8 where the read expects it,
// in the sampler and in the read alike.
[[noreturn]] void ThrowInvalidUtf8(long long line, int column);

#endif
