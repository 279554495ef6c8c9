// The floor that a single-thread read is held to: only reading the file
// with read() into a 1 MiB buffer and counting its line feeds and commas.
// Reads each file rounds times and prints the fastest, in seconds, with the
// counts (so that the loop cannot be optimised away).
//   floor <rounds> file...
//   prints per file: <seconds>\t<line feeds>\t<commas>\t<path>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

struct Counts {
  unsigned long long lineFeeds = 0, commas = 0;
};

// A plain loop, which -O3 vectorises.
Counts CountBytes(const unsigned char* bytes, size_t size, Counts counts) {
  unsigned long long lineFeeds = 0, commas = 0;
  for (size_t i = 0; i < size; ++i) {
    lineFeeds += bytes[i] == '\n';
    commas += bytes[i] == ',';
  }
  counts.lineFeeds += lineFeeds;
  counts.commas += commas;
  return counts;
}

bool ReadAndCount(const char* path, std::vector<unsigned char>& buffer, Counts* counts) {
  const int fd = open(path, O_RDONLY);
  if (fd < 0) return false;
  *counts = Counts();
  for (;;) {
    const ssize_t got = read(fd, buffer.data(), buffer.size());
    if (got < 0) {
      close(fd);
      return false;
    }
    if (got == 0) break;
    *counts = CountBytes(buffer.data(), static_cast<size_t>(got), *counts);
  }
  close(fd);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: floor <rounds> file...\n");
    return 2;
  }
  const int rounds = std::atoi(argv[1]);
  std::vector<unsigned char> buffer(1 << 20);
  for (int f = 2; f < argc; ++f) {
    double best = 1e300;
    Counts counts;
    for (int round = 0; round < rounds; ++round) {
      const auto start = std::chrono::steady_clock::now();
      if (!ReadAndCount(argv[f], buffer, &counts)) {
        std::perror(argv[f]);
        return 1;
      }
      const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
      if (took.count() < best) best = took.count();
    }
    std::printf("%.6f\t%llu\t%llu\t%s\n", best, counts.lineFeeds, counts.commas, argv[f]);
  }
  return 0;
}
