/*
 * Checks that Throw formats its arguments into the message of an Rcpp::exception and cuts long
 * text at the same length as getString.
 */
#include "errors.h"

#include <Rcpp.h>
#include <gtest/gtest.h>

#include <string>

namespace {

std::string ThrownMessage(const std::string& argument) {
  try {
    Throw("%s", argument.c_str());
  } catch (const Rcpp::exception& e) {
    return e.what();
  }
  // Differs from every expected run of a's, so a Throw that returned would fail the comparison.
  return "nothing thrown";
}

TEST(Throw, FormatsIntoTheMessage) {
  try {
    Throw("Unable to open file '%s'", "x.csv");
    FAIL() << "Throw returned";
  } catch (const Rcpp::exception& e) {
    EXPECT_STREQ(e.what(), "Unable to open file 'x.csv'");
  }
}

TEST(Throw, CutsAt16383CharactersLikeGetString) {
  // Lengths on both sides of the limit: 16383 stays whole, 16384 loses one character.
  const struct {
    size_t length;
    size_t kept;
  } cases[] = {{16382, 16382}, {16383, 16383}, {16384, 16383}, {100000, 16383}};
  for (const auto& c : cases) {
    const std::string text(c.length, 'a');
    EXPECT_EQ(ThrownMessage(text), std::string(c.kept, 'a')) << c.length;
    EXPECT_EQ(getString("%s", text.c_str()), std::string(c.kept, 'a')) << c.length;
  }
  EXPECT_EQ(getString("%s (line %d, col %d) as type '%c'", "x", 2, 3, 'i'),
            "x (line 2, col 3) as type 'i'");
}

}  // namespace
