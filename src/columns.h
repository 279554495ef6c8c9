// One column of the file while it is read: its type, its values, and their
// delivery into the result list as an R vector.
#ifndef FERROLUND_COLUMNS_H
#define FERROLUND_COLUMNS_H

#include <R_ext/Rdynload.h>
#include <Rcpp.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "dates.h"
#include "encoding.h"
#include "logicals.h"
#include "memory.h"
#include "numbers.h"

// The texts that stand for a missing value in a CSV-mode read (na = in R).
// "" among them also makes a number field of spaces and tabs only missing.
class MissingValues {
 public:
  MissingValues() = default;
  explicit MissingValues(std::vector<std::string> texts);
  bool matches(const char* text, size_t length) const {
    for (const std::string& missing : m_texts)
      if (missing.size() == length && std::memcmp(missing.data(), text, length) == 0) return true;
    return false;
  }
  bool emptyIsMissing() const { return m_emptyIsMissing; }
  // A number field the number rules rejected: missing when it is blank and
  // "" is listed, or when it is one of the texts.
  bool makesNumberMissing(const char* text) const;

 private:
  std::vector<std::string> m_texts;
  bool m_emptyIsMissing = false;
};

// Storage from value blocks, or carved from an arena while it has room (its
// pieces are freed with the arena, which outlives them).
template <typename T>
struct ValueBlockAllocator {
  using value_type = T;
  // Storage moves, and is swapped, with its allocator.
  using propagate_on_container_move_assignment = std::true_type;
  using propagate_on_container_copy_assignment = std::true_type;
  using propagate_on_container_swap = std::true_type;
  ValueBlockAllocator() = default;
  explicit ValueBlockAllocator(ValueArena* arena) : m_arena(arena) {}
  template <typename U>
  ValueBlockAllocator(const ValueBlockAllocator<U>& other) : m_arena(other.m_arena) {}
  T* allocate(size_t n) {
    if (m_arena != nullptr)
      if (void* piece = m_arena->take(n * sizeof(T))) return static_cast<T*>(piece);
    return static_cast<T*>(AllocateValueBlock(n * sizeof(T)));
  }
  void deallocate(T* block, size_t n) {
    if (m_arena == nullptr || !m_arena->holds(block)) FreeValueBlock(block, n * sizeof(T));
  }
  template <typename U>
  bool operator==(const ValueBlockAllocator<U>& other) const {
    return m_arena == other.m_arena;
  }
  template <typename U>
  bool operator!=(const ValueBlockAllocator<U>& other) const {
    return m_arena != other.m_arena;
  }
  ValueArena* m_arena = nullptr;
};

template <typename T>
using ValueStorage = std::vector<T, ValueBlockAllocator<T>>;

// How R marks the strings (and a CSV-mode read its names) of a text
// encoding: every encoding but Native stores UTF-8 (R marks a text of ASCII
// bytes only as ASCII whatever it is told).
cetype_t MarkOf(TextEncoding encoding);

// Registers the class through which work runs with R's collector held off
// (RunWithCollectorHeld); once, when the package's library is loaded.
void RegisterStringSlices(DllInfo* dll);

// Runs work(data) on the R thread with R's collector held off, under R's
// unwind protection: an R error in it comes back as a C++ exception. work
// must not throw. For making strings, every one of which is kept, so that a
// collection among them would free nothing and walk them all; R runs the
// collection it held off at its next allocation outside such work. Not
// re-entrant: a calling handler that an R error inside work runs before
// R's jump runs with the collector held, and a read it started would share
// the held work's state.
void RunWithCollectorHeld(SEXP (*work)(void*), void* data);

// A vector of type and length allocated with the collector held off, its
// elements as R fills them ("" in a character vector): kept only once the
// caller stores it, before R allocates again.
SEXP AllocateHeld(SEXPTYPE type, R_xlen_t length);

// String values of one column, kept back to back in one growing block, each
// ended by a NUL (a field text holds none): a value costs its bytes plus one
// and no allocation of its own. Values are read back in order.
class StringValues {
 public:
  void append(const char* text, size_t length);
  // The text as the encoding stores it (encoding.h), padded as the block
  // buffer pads a field; false, storing nothing, when it is not valid there.
  // Texts of ASCII bytes, nearly all in most files, cost one test a word.
  bool appendText(const char* text, size_t length, TextEncoding encoding) {
    if (encoding != TextEncoding::Native && !IsAsciiPadded(text, length))
      return appendOther(text, length, encoding);
    append(text, length);
    return true;
  }
  // NA_character_, kept as an empty text and its index.
  void appendMissing();
  void reserveForGrowth(double factor);
  // Indices of the missing values, ascending.
  const std::vector<size_t>& missing() const { return m_missing; }
  size_t size() const { return m_count; }
  bool empty() const { return m_count == 0; }

  // Hands out the values from the first on.
  class Cursor {
   public:
    explicit Cursor(const char* first) : m_next(first) {}
    void next(const char** bytes, size_t* length) {
      *bytes = m_next;
      *length = std::strlen(m_next);
      m_next += *length + 1;
    }

   private:
    const char* m_next;
  };
  Cursor cursor() const { return Cursor(m_bytes.data()); }

  // Appends where each value's text starts to starts, in order, nullptr for
  // a missing value: an index into these values for as long as they live.
  void appendStarts(std::vector<const char*>* starts) const;
  // The bytes these values hold, reserved room included.
  size_t bytesHeld() const { return m_bytes.capacity() + m_missing.capacity() * sizeof(size_t); }

 private:
  bool appendOther(const char* text, size_t length, TextEncoding encoding);

  ValueStorage<char> m_bytes;
  size_t m_count = 0;
  std::vector<size_t> m_missing;
};

// The R strings one read has made so far, found again by their text without
// asking R, whose own cache hashes every byte and walks a chain of a table
// that holds every string of the session: on a column that repeats its texts
// most strings come from here. Every string in it must stay reachable (kept
// in a protected vector) for as long as the cache is used; on the R thread.
class StringCache {
 public:
  // Room for about strings of them, at most 65,536: a short column's read
  // does not clear a table of a megabyte.
  explicit StringCache(cetype_t mark, size_t strings = SIZE_MAX);
  cetype_t mark() const { return m_mark; }
  // The hash by which get() finds a text, a word at a time.
  static uint64_t hash(const char* bytes, size_t length) {
    constexpr uint64_t kMultiplier = 0xff51afd7ed558ccdULL;
    uint64_t hash = 0x9e3779b97f4a7c15ULL ^ length;
    for (size_t i = 0; i < length; i += 8) {
      uint64_t word = 0;
      std::memcpy(&word, bytes + i, std::min<size_t>(8, length - i));
      hash = (hash ^ word) * kMultiplier;
      hash ^= hash >> 32;
    }
    return hash;
  }
  // Asks the processor for where get() will look for the text of hash.
  void prefetch(uint64_t hash) const { __builtin_prefetch(&m_sets[setOf(hash)]); }
  // The R string of the text of that hash, marked mark(): the one R made for
  // it before, or a new one. An R error (memory exhausted) jumps, as
  // Rf_mkCharLenCE does.
  SEXP get(const char* bytes, size_t length, uint64_t hash);
  // Whether the next count strings are better asked of R directly, which
  // the caller then does: texts that rarely repeat (IDs) pass the cache by
  // for a while, since its misses cost a read of a table too large for the
  // processor's nearer caches.
  bool passesBy(size_t count);
  // Forgets every string, for strings that are no longer kept.
  void clear();

 private:
  // A set holds two strings, the one found or made last first: two texts
  // of one set no longer push each other out, which on four columns of
  // 10,000 texts each made R look up a fifth of them again.
  static constexpr size_t kWays = 2;
  struct Entry {
    SEXP string = nullptr;
    uint32_t check = 0;   // the hash bits that do not choose the set
    uint32_t length = 0;  // of the string: no call to R to learn it
  };
  // Aligned to its size, so that a set lies in one cache line and one
  // prefetch brings in both ways.
  struct alignas(32) Set {
    Entry way[kWays];
  };
  size_t setOf(uint64_t hash) const { return (hash >> 32) & m_setMask; }
  std::vector<Set> m_sets;
  size_t m_setMask;
  cetype_t m_mark;
  size_t m_lookups = 0, m_hits = 0, m_passedBy = 0;
};

// Told of the R strings a column delivery makes, a slice at a time, on the
// R thread; it may throw to stop the delivery (everything made is freed).
class StringObserver {
 public:
  virtual ~StringObserver() = default;
  virtual void stringsMade(size_t count) = 0;
};

class ValueVector {
 public:
  // The letter of each type in a column specification is in kColumnLetters.
  enum VectorType : int32_t {
    Ignore = 0,
    Integer = 1,
    Real = 2,
    String = 3,
    Logical = 4,
    Date = 5,
    DateTime = 6,
    Integer64 = 7
  };

  explicit ValueVector(VectorType type);

  // Allowed only while no value is stored; the type itself is not checked.
  void setType(VectorType type);

  // Promises that every text handed to processWithCheck from now on is
  // followed by kTextPadding readable bytes after its NUL, as the reader's
  // block buffer guarantees, so that the parsers may read whole words.
  void setPaddedTexts() { m_paddedTexts = true; }

  // Numbers of a Real column are written with a decimal comma from now on
  // (CSV-mode fields only); other types are not affected.
  void setDecimalComma() {
    m_decimalComma = true;
    m_csvTakesText = csvTakesText();
  }

  // Date-times without a zone of their own are read in zone from now on,
  // which must outlive the column; by default in UTC.
  void setTimeZone(const TimeZone* zone) { m_timeZone = zone; }
  const TimeZone& timeZone() const { return *m_timeZone; }

  // Makes room for factor times the values (and string bytes) stored so far,
  // when a sample of the file says the column will end about that long.
  void reserveForGrowth(double factor);

  // How a String column's CSV-mode texts are checked, converted and marked
  // (the module's are Native).
  void setTextEncoding(TextEncoding encoding) { m_textEncoding = encoding; }

  // Makes room for count values of a number column, when the count is known
  // before they are read; a string column grows as its values come.
  void reserveNumbers(size_t count);
  // The bytes of the number storage that reserveNumbers(count) makes for an
  // empty column: 0 for a string or ignored one.
  size_t numberBytes(size_t count) const;
  // The number storage is carved from arena from now on, which must outlive
  // the column; allowed only while no value is stored.
  void useArena(ValueArena* arena);

  // Interprets one NUL-terminated field text as a value of the column's type
  // and stores it. Returns false, storing nothing, when the text does not fit;
  // an Ignore column accepts every text. lastColumn says the text may still
  // end with the line's end characters, which a String column drops.
  bool processWithCheck(const char* text, bool lastColumn);
  // The same, saying what the text was (a string is always a Value).
  FieldStatus processPlainField(const char* text, bool lastColumn);

  // The same for a field of a CSV-mode record, its quotes and line end
  // already removed, padded as the block buffer pads it: missing values follow missing (which must
  // outlive the column) and an unquoted string equal to one of them is NA_character_. Returns what
  // the text was; Rejected and InvalidText (a string not valid in the text
  // encoding) store nothing. textIsAscii says the caller has seen that the
  // text holds only ASCII bytes, which every encoding stores as they are.
  FieldStatus processCsvField(const char* text, bool quoted, const MissingValues& missing,
                              bool textIsAscii = false);

  // Appends one R vector with all stored values to the list (never for an
  // Ignore column). The stored values stay as they are.
  void addColumnToList(Rcpp::List& list) const;

  // How many R strings addColumnToList makes (0 for other types).
  size_t stringsToMake() const { return m_vectorType == String ? m_stringValues.size() : 0; }
  bool makesStrings() const { return m_vectorType == String; }

  // Writes stored value i into element rowOffset + i * rowStride of the
  // list's last element; rowOffset 0 first appends a zero-filled vector of
  // numRows elements. The caller keeps every element inside that vector.
  void addColumnToList(Rcpp::List& list, int rowStride, int rowOffset, int numRows) const;

  // Appends one R vector with room for the stored values of every part in
  // order; the parts are columns of one type (not Ignore), at least one. A
  // number column's data (INTEGER or REAL of the vector) is returned, for
  // copyNumbers() to fill, and nullptr otherwise; a string column's
  // elements are left "" for writeStrings().
  static void* addConcatenatedToList(Rcpp::List& list,
                                     const std::vector<const ValueVector*>& parts);

  // Copies the stored numbers to element offset on of data; calls no R, so
  // any thread may.
  void copyNumbers(void* data, size_t offset) const;

  // Makes a String column's R strings into the elements from offset on of a
  // character vector with room for them, a slice at a time, each told to the
  // observer (if any), which may throw between them; on the R thread. A cache
  // of the column's mark hands out the strings it holds and keeps the others.
  void writeStrings(SEXP vector, size_t offset, StringObserver* observer,
                    StringCache* cache = nullptr) const;

  // Moves a String column's values out, the column left holding none: for
  // strings that R makes later. stringMark() is how R marks them.
  StringValues takeStrings() { return std::exchange(m_stringValues, StringValues()); }
  cetype_t stringMark() const;

  size_t size() const;

 private:
  SEXP makeColumnVector() const;
  // The types kept in m_intValues, and those kept in m_realValues.
  bool storesIntegers() const { return m_vectorType == Integer || m_vectorType == Logical; }
  bool storesDoubles() const {
    return m_vectorType == Real || m_vectorType == Date || m_vectorType == DateTime ||
           m_vectorType == Integer64;
  }
  // A vector with room for the parts' values, not yet written.
  static SEXP makeConcatenatedVector(const ValueVector* const* parts, size_t count);
  bool csvTakesText() const {
    return m_vectorType == String || (m_vectorType == Real && m_decimalComma);
  }
  FieldStatus processDecimalComma(const char* text, const MissingValues& missing);
  // The CSV-mode letters, after the others: out of line, so that the
  // driver's loop for the plain rules' letters stays as small as it was.
  FieldStatus processCsvOnlyField(const char* text);
  void appendMissing();

  VectorType m_vectorType;
  bool m_decimalFastPath;  // DecimalFastPathHolds(), asked once per column
  bool m_paddedTexts = false;
  bool m_decimalComma = false;
  // Strings and decimal-comma reals: one test on the common path, so
  // that decimal commas cost other columns nothing.
  bool m_csvTakesText = false;
  // Integer and logical values; doubles, dates and date-times, and the bits
  // of 64-bit integers, which R keeps in a double vector.
  ValueStorage<int32_t> m_intValues;
  ValueStorage<double> m_realValues;
  StringValues m_stringValues;
  TextEncoding m_textEncoding = TextEncoding::Native;
  // Last, so that the members every field uses keep their places.
  const TimeZone* m_timeZone;
};

// One letter of a column specification.
struct ColumnLetter {
  char letter;
  ValueVector::VectorType type;
  bool plainRules;  // also read by the module's plain rules (quote = "")
  bool settles;     // a letter that sampling may settle
  const char* use;  // "for 32-bit integers": what the letter is for, in messages
};

// Every letter, in the order that sampling prefers them: a column settles as
// the first letter that takes each of its sampled values, and a message that
// refuses a value names the first later letter that takes it. To add a type:
// a row here, an enumerator, a case in processCsvOnlyField and appendMissing,
// and one in makeColumnVector.
inline constexpr ColumnLetter kColumnLetters[] = {
    {'l', ValueVector::Logical, /*plainRules=*/false, /*settles=*/true, "for logicals"},
    {'i', ValueVector::Integer, /*plainRules=*/true, /*settles=*/true, "for 32-bit integers"},
    {'I', ValueVector::Integer64, /*plainRules=*/false, /*settles=*/true, "for 64-bit integers"},
    {'r', ValueVector::Real, /*plainRules=*/true, /*settles=*/true, "for doubles"},
    {'D', ValueVector::Date, /*plainRules=*/false, /*settles=*/true, "for dates"},
    {'T', ValueVector::DateTime, /*plainRules=*/false, /*settles=*/true, "for date-times"},
    {'s', ValueVector::String, /*plainRules=*/true, /*settles=*/true, "for strings"},
    {'.', ValueVector::Ignore, /*plainRules=*/true, /*settles=*/false, "to skip the column"},
};

// The row of a column specification letter, or nullptr for any other character.
const ColumnLetter* FindColumnLetter(char letter);

// The letter of a type.
char LetterOfType(ValueVector::VectorType type);

// The type of a letter that the plain rules read ('.', 'i', 'r', 's'); false
// for any other character.
bool TypeFromLetter(char letter, ValueVector::VectorType* type);

// Inline because the driver calls it once per field. Tests in this order,
// rather than a switch, which the compiler made four compares for every
// field: numbers cost the fewest instructions, so the test shows most there.
FERROLUND_ALWAYS_INLINE FieldStatus ValueVector::processPlainField(const char* text,
                                                                   bool lastColumn) {
  if (m_vectorType == Integer) {
    int32_t value;
    const FieldStatus status =
        m_paddedTexts ? ParseIntegerPadded(text, &value) : ParseInteger(text, &value);
    if (status != FieldStatus::Rejected)
      m_intValues.push_back(status == FieldStatus::Missing ? R_NaInt : value);
    return status;
  }
  if (m_vectorType == Real) {
    double value;
    const FieldStatus status = m_paddedTexts ? ParseRealPadded(text, &value, m_decimalFastPath)
                                             : ParseReal(text, &value, m_decimalFastPath);
    if (status != FieldStatus::Rejected)
      m_realValues.push_back(status == FieldStatus::Missing ? R_NaReal : value);
    return status;
  }
  if (m_vectorType == String) {
    size_t length = std::strlen(text);
    if (lastColumn)
      while (length > 0 && (text[length - 1] == '\n' || text[length - 1] == '\r')) --length;
    m_stringValues.append(text, length);
    return FieldStatus::Value;
  }
  // Marked unlikely, so that the call stays out of the way of the plain
  // rules' letters, as the error it replaced did.
  if (FERROLUND_UNLIKELY(m_vectorType != Ignore)) return processCsvOnlyField(text);
  return FieldStatus::Value;
}

FERROLUND_ALWAYS_INLINE bool ValueVector::processWithCheck(const char* text, bool lastColumn) {
  return processPlainField(text, lastColumn) != FieldStatus::Rejected;
}

// Numbers are parsed first, so the missing texts cost nothing to a field
// that holds a number.
FERROLUND_ALWAYS_INLINE FieldStatus ValueVector::processCsvField(const char* text, bool quoted,
                                                                 const MissingValues& missing,
                                                                 bool textIsAscii) {
  if (m_csvTakesText) {
    if (m_vectorType != String) return processDecimalComma(text, missing);
    const size_t length = std::strlen(text);
    if (!quoted && missing.matches(text, length)) {
      m_stringValues.appendMissing();
      return FieldStatus::Missing;
    }
    if (textIsAscii) {
      m_stringValues.append(text, length);
      return FieldStatus::Value;
    }
    return m_stringValues.appendText(text, length, m_textEncoding) ? FieldStatus::Value
                                                                   : FieldStatus::InvalidText;
  }
  const FieldStatus status = processPlainField(text, /*lastColumn=*/false);
  if (status != FieldStatus::Rejected || !missing.makesNumberMissing(text)) return status;
  appendMissing();
  return FieldStatus::Missing;
}

FERROLUND_ALWAYS_INLINE void ValueVector::appendMissing() {
  switch (m_vectorType) {
    case Integer:
    case Logical:  // R's NA_LOGICAL is NA_INTEGER
      m_intValues.push_back(R_NaInt);
      return;
    case Real:
    case Date:
    case DateTime:
      m_realValues.push_back(R_NaReal);
      return;
    case Integer64: {
      const int64_t missing = INT64_MIN;  // bit64's NA
      double bits;
      std::memcpy(&bits, &missing, sizeof bits);
      m_realValues.push_back(bits);
      return;
    }
    default:
      return;
  }
}

#endif
