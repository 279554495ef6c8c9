// Small helpers shared by the unit tests.
#ifndef FERROLUND_TEST_SUPPORT_H
#define FERROLUND_TEST_SUPPORT_H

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

#endif
