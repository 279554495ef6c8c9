#include "columns.h"

#include <Rcpp.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "errors.h"
#include "test_support.h"

namespace {

const ValueVector::VectorType kTypes[] = {ValueVector::Ignore, ValueVector::Integer,
                                          ValueVector::Real, ValueVector::String};

TEST(ValueVector, SetTypeOnlyWhileEmpty) {
  ValueVector column(ValueVector::Ignore);
  EXPECT_TRUE(column.processWithCheck("anything", false));
  column.setType(ValueVector::Integer);  // Ignore stores nothing
  EXPECT_FALSE(column.processWithCheck("x", false));
  column.setType(ValueVector::Real);  // a rejected text stores nothing
  ASSERT_TRUE(column.processWithCheck("1.5", false));
  for (ValueVector::VectorType type : kTypes)
    EXPECT_EQ(MessageOf([&] { column.setType(type); }),
              "Internal error: vectors should be empty when calling setType()");
  Rcpp::List list;
  column.addColumnToList(list);  // the type stayed Real
  EXPECT_EQ(TYPEOF(list[0]), REALSXP);
}

TEST(ValueVector, UnknownTypeIsAnInternalError) {
  ValueVector column(static_cast<ValueVector::VectorType>(99));
  Rcpp::List list;
  EXPECT_EQ(MessageOf([&] { column.processWithCheck("1", false); }),
            "Internal error: unknown m_vectorType");
  EXPECT_EQ(MessageOf([&] { column.addColumnToList(list); }),
            "Internal error: unknown m_vectorType");
  EXPECT_EQ(MessageOf([&] { column.addColumnToList(list, 1, 0, 1); }),
            "Internal error: unknown m_vectorType in addColumnToList2");
  ValueVector ignored(ValueVector::Ignore);
  EXPECT_EQ(MessageOf([&] { ignored.addColumnToList(list); }),
            "Internal error: 'Ignore' should not be used in addColumnToList");
  EXPECT_EQ(MessageOf([&] { ignored.addColumnToList(list, 1, 0, 1); }),
            "Internal error: 'Ignore' should not be used in addColumnToList");
  EXPECT_EQ(list.size(), 0);
}

TEST(ValueVector, AppendKeepsNamesAndValues) {
  ValueVector column(ValueVector::String);
  column.processWithCheck("NA", false);
  column.processWithCheck("", false);
  Rcpp::List plain;
  column.addColumnToList(plain);
  EXPECT_TRUE(Rf_isNull(Rf_getAttrib(plain, R_NamesSymbol)));
  Rcpp::List named = Rcpp::List::create(Rcpp::Named("a") = 1, Rcpp::Named("b") = 2);
  column.addColumnToList(named);
  column.addColumnToList(named);  // delivering twice appends two equal vectors
  Rcpp::CharacterVector names = named.names();
  ASSERT_EQ(names.size(), 4);
  EXPECT_EQ(Rcpp::as<std::string>(names[2]), "");
  Rcpp::CharacterVector values = named[3];
  ASSERT_EQ(values.size(), 2);
  EXPECT_EQ(Rcpp::as<std::string>(values[0]), "NA");  // a string, not R's NA
  EXPECT_FALSE(Rcpp::CharacterVector::is_na(values[0]));
  EXPECT_EQ(Rcpp::as<std::string>(values[1]), "");
}

TEST(ValueVector, InterleavedFormAssemblesOneColumn) {
  ValueVector odd(ValueVector::Integer), even(ValueVector::Integer);
  for (const char* text : {"1", "3", "5"}) odd.processWithCheck(text, false);
  for (const char* text : {"2", "4", "6"}) even.processWithCheck(text, false);
  Rcpp::List list;
  odd.addColumnToList(list, 2, 0, 6);
  even.addColumnToList(list, 2, 1, 6);
  ASSERT_EQ(list.size(), 1);
  Rcpp::IntegerVector column = list[0];
  EXPECT_EQ(Rcpp::as<std::vector<int>>(column), (std::vector<int>{1, 2, 3, 4, 5, 6}));
}

TEST(ValueVector, InterleavedFormLeavesUnwrittenElementsZero) {
  Rcpp::List list;
  ValueVector(ValueVector::Integer).addColumnToList(list, 1, 0, 2);
  ValueVector(ValueVector::Real).addColumnToList(list, 1, 0, 2);
  ValueVector(ValueVector::String).addColumnToList(list, 1, 0, 2);
  ValueVector real(ValueVector::Real);
  real.processWithCheck("2.5", false);
  real.addColumnToList(list, 3, 0, 4);
  ASSERT_EQ(list.size(), 4);
  EXPECT_EQ(Rcpp::as<std::vector<int>>(list[0]), (std::vector<int>{0, 0}));
  EXPECT_EQ(Rcpp::as<std::vector<double>>(list[1]), (std::vector<double>{0.0, 0.0}));
  EXPECT_EQ(Rcpp::as<std::vector<std::string>>(list[2]), (std::vector<std::string>{"", ""}));
  EXPECT_EQ(Rcpp::as<std::vector<double>>(list[3]), (std::vector<double>{2.5, 0, 0, 0}));
}

TEST(ValueVector, InterleavedFormOnAnElementOfAnotherType) {
  ValueVector integers(ValueVector::Integer), strings(ValueVector::String);
  integers.processWithCheck("9", false);
  strings.processWithCheck("s", false);
  // A convertible element is coerced to a copy: the list is left unchanged.
  Rcpp::List list = Rcpp::List::create(Rcpp::LogicalVector::create(true, false));
  integers.addColumnToList(list, 1, 1, 0);
  EXPECT_EQ(TYPEOF(list[0]), LGLSXP);
  // Anything else is refused.
  Rcpp::List functions = Rcpp::List::create(Rcpp::List::create(1));
  EXPECT_EQ(MessageOf([&] { integers.addColumnToList(functions, 1, 1, 0); }),
            "not compatible with requested type");
  EXPECT_EQ(MessageOf([&] { strings.addColumnToList(functions, 1, 1, 0); }),
            "not compatible with STRSXP");
}

}  // namespace

namespace {

// Room reserved from a sample of the file is a guess; when it cannot be had
// the read goes on, growing the storage as the values come.
TEST(ValueVector, ReservationThatCannotBeHadIsSkipped) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "address checking aborts on allocations of this size";
#endif
  ValueVector column(ValueVector::Integer);
  ASSERT_TRUE(column.processWithCheck("1", false));
  column.reserveForGrowth(1e15);  // 4 PB
  ASSERT_TRUE(column.processWithCheck("2", false));
  Rcpp::List list;
  column.addColumnToList(list);
  EXPECT_EQ(Rcpp::as<std::vector<int>>(list[0]), (std::vector<int>{1, 2}));
}

// A factor from a size that no data has (a damaged archive's) is beyond
// what any storage can address: it is refused before anything is asked of
// the allocator, whatever the type, so this runs under address checking too.
TEST(ValueVector, ReservationBeyondAnyStorageIsSkipped) {
  for (const ValueVector::VectorType type :
       {ValueVector::Integer, ValueVector::Real, ValueVector::String}) {
    ValueVector column(type);
    ASSERT_TRUE(column.processWithCheck("1", false));
    column.reserveForGrowth(1e30);
    ASSERT_TRUE(column.processWithCheck("2", false));
    Rcpp::List list;
    column.addColumnToList(list);
    EXPECT_EQ(Rf_xlength(list[0]), 2) << type;
  }
}

}  // namespace

namespace {

// A failed allocation says what it was for and how large it was; it is
// still a std::bad_alloc, so the module's condition stays as it was.
TEST(AllocateValueBlock, AFailureNamesItsPurposeAndSize) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "address checking aborts on allocations of this size";
#endif
  const size_t impossible = size_t{1} << 62;
  try {
    AllocateValueBlock(impossible);
    FAIL() << "allocated 4 EiB";
  } catch (const AllocationFailure& failure) {
    EXPECT_STREQ(failure.purpose(), "a column's values");
    EXPECT_EQ(failure.bytes(), impossible);
    EXPECT_STREQ(failure.what(), std::bad_alloc().what());
  }
}

}  // namespace

namespace {

// Every size, on either side of a page and of a huge page, is writable to
// its last byte, and the arena hands out no more than it holds.
TEST(ValueArena, BlocksAreWholeAndAligned) {
  const size_t hugePage = size_t{2} << 20;
  for (const size_t bytes : {size_t{1}, size_t{4095}, size_t{4096}, size_t{4097}, hugePage - 1,
                             hugePage, 3 * hugePage + 5}) {
    ValueArena arena;
    arena.allocate(bytes);
    char* block = static_cast<char*>(arena.take(bytes));
    ASSERT_NE(block, nullptr) << bytes;
    EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % 16, 0u) << bytes;
    std::memset(block, 1, bytes);
    EXPECT_EQ(block[bytes - 1], 1) << bytes;
    EXPECT_EQ(arena.take(16), nullptr) << bytes;
  }
}

// A range's columns share one arena, each with the room its rows need; a
// column given more values than that moves to storage of its own, and the
// pieces of the others stay as they were.
TEST(ValueArena, ColumnsThatOutgrowTheirPieceKeepEveryValue) {
  ValueArena arena;
  arena.allocate(ValueArena::PieceBytes(2 * sizeof(int32_t)) +
                 ValueArena::PieceBytes(2 * sizeof(double)));
  ValueVector integers(ValueVector::Integer), reals(ValueVector::Real);
  for (ValueVector* column : {&integers, &reals}) {
    column->useArena(&arena);
    column->reserveNumbers(2);
  }
  for (const char* text : {"1", "2", "3"}) ASSERT_TRUE(integers.processWithCheck(text, false));
  for (const char* text : {"0.5", "1.5"}) ASSERT_TRUE(reals.processWithCheck(text, false));
  std::vector<int32_t> gotIntegers(3);
  std::vector<double> gotReals(2);
  integers.copyNumbers(gotIntegers.data(), 0);
  reals.copyNumbers(gotReals.data(), 0);
  EXPECT_EQ(gotIntegers, (std::vector<int32_t>{1, 2, 3}));
  EXPECT_EQ(gotReals, (std::vector<double>{0.5, 1.5}));
  EXPECT_EQ(arena.take(1), nullptr);  // both pieces taken
}

// Texts that share sets, prefixes and lengths, and "": every lookup must
// hand back a string of exactly its text and mark, found again or made.
TEST(StringCache, EachStringIsItsText) {
  std::vector<std::string> texts{"", "a", "ab", "abc", "caf\xc3\xa9", "cafe"};
  for (int i = 0; i < 200; ++i) texts.push_back("t" + std::to_string(i));
  StringCache cache(CE_UTF8, /*strings=*/64);
  Rcpp::CharacterVector kept(3 * texts.size());
  R_xlen_t k = 0;
  for (int round = 0; round < 3; ++round) {
    for (const std::string& text : texts) {
      SEXP string =
          cache.get(text.data(), text.size(), StringCache::hash(text.data(), text.size()));
      SET_STRING_ELT(kept, k++, string);
      EXPECT_EQ(std::string(CHAR(string), LENGTH(string)), text);
      EXPECT_EQ(Rf_getCharCE(string), text == "caf\xc3\xa9" ? CE_UTF8 : CE_NATIVE) << text;
    }
  }
}

// Texts given one hash, so that their checks agree: only the length and the
// bytes tell them apart. The last hash chooses another set with the same check.
TEST(StringCache, TextsOfOneHashStayApart) {
  const std::vector<std::pair<std::string, uint64_t>> rows{{"ab", 7},
                                                           {"cd", 7},
                                                           {"ab", 7},
                                                           {"abc", 7},
                                                           {"", 7},
                                                           {"cd", 7},
                                                           {"ab", 7 | (uint64_t{1} << 32)}};
  StringCache cache(CE_UTF8, /*strings=*/64);
  Rcpp::CharacterVector kept(rows.size());
  R_xlen_t k = 0;
  for (const auto& [text, hash] : rows) {
    SEXP string = cache.get(text.data(), text.size(), hash);
    SET_STRING_ELT(kept, k++, string);
    EXPECT_EQ(std::string(CHAR(string), LENGTH(string)), text);
  }
}

}  // namespace
