// Field text to a logical value: the words R writes for TRUE and FALSE, in
// the three letter cases R's own readers take, and T and F. Never 0 or 1,
// which are numbers. Needs no R.
#ifndef FERROLUND_LOGICALS_H
#define FERROLUND_LOGICALS_H

#include <cstdint>
#include <cstring>

#include "numbers.h"

// 1 or 0, with spaces and tabs around the word as around a number. Never
// Missing: the caller's missing-value texts decide that.
inline FieldStatus ParseLogical(const char* text, int32_t* value) {
  static const struct {
    const char* word;
    size_t length;
    int32_t value;
  } kWords[] = {{"TRUE", 4, 1},  {"true", 4, 1},  {"True", 4, 1},  {"T", 1, 1},
                {"FALSE", 5, 0}, {"false", 5, 0}, {"False", 5, 0}, {"F", 1, 0}};
  const char* p = numbers_detail::SkipFieldSpace(text);
  for (const auto& word : kWords) {
    if (std::strncmp(p, word.word, word.length) != 0) continue;
    if (*numbers_detail::SkipFieldSpace(p + word.length) != '\0') return FieldStatus::Rejected;
    *value = word.value;
    return FieldStatus::Value;
  }
  return FieldStatus::Rejected;
}

#endif
