// Small helpers shared by the unit tests.
#ifndef FERROLUND_TEST_SUPPORT_H
#define FERROLUND_TEST_SUPPORT_H

#include <cstdio>
#include <exception>
#include <functional>
#include <string>

// The what() text of the exception that action throws, or "nothing thrown".
inline std::string MessageOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "nothing thrown";
}

// A temporary file holding data, read from its start; nullptr when none can
// be made.
inline FILE* FileWith(const std::string& data) {
  FILE* file = std::tmpfile();
  if (file == nullptr) return nullptr;
  std::fwrite(data.data(), 1, data.size(), file);
  std::rewind(file);
  return file;
}

#endif
