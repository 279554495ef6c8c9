// The module's one way of reporting failure: a printf-style message raised as
// Rcpp::exception, which the entry point turns into an R error condition.
#ifndef FERROLUND_ERRORS_H
#define FERROLUND_ERRORS_H

#include <string>

// Longest message text; longer formatted texts are cut to this many characters.
constexpr int kMaxMessageLength = 16383;

// Formats the message and throws it as Rcpp::exception. The format is always
// a literal; text from the file or the caller enters only as an argument.
[[noreturn]] void Throw(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Formats exactly as Throw would, and returns the text instead of throwing it.
std::string getString(const char* format, ...) __attribute__((format(printf, 1, 2)));

// The error of a text that is not valid UTF-8 where the read expects it,
// in the sampler and in the read alike.
[[noreturn]] void ThrowInvalidUtf8(long long line, int column);

#endif
