// The machine's reading limit for the benchmark: reads a file with THREADS
// threads, each taking the next 512 KB piece with pread into a buffer of
// its own and summing its bytes, and prints the sum (so that nothing is
// optimised away). What gridsift cannot beat on the same file.
//   read_probe FILE [THREADS]
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <thread>
#include <vector>

namespace {

constexpr std::size_t kPiece = std::size_t{512} << 10;

// Written so that compilers vectorise it (SSE2 or AVX2 sums of absolute
// differences).
std::uint64_t sum_bytes(const unsigned char* data, std::size_t size) {
  std::uint64_t sum = 0;
  for (std::size_t i = 0; i < size; ++i) sum += data[i];
  return sum;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    std::fprintf(stderr, "usage: read_probe FILE [THREADS]\n");
    return 1;
  }
  const int fd = open(argv[1], O_RDONLY);
  struct stat info {};
  if (fd < 0 || fstat(fd, &info) != 0) {
    std::perror(argv[1]);
    return 1;
  }
  const unsigned threads = argc == 3 ? static_cast<unsigned>(std::atoi(argv[2])) : 8;
  const auto size = static_cast<std::uint64_t>(info.st_size);
  std::atomic<std::uint64_t> next{0};
  std::atomic<std::uint64_t> total{0};
  std::atomic<bool> failed{false};
  std::vector<std::thread> workers;
  for (unsigned t = 0; t < (threads == 0 ? 1 : threads); ++t) {
    workers.emplace_back([&] {
      const std::unique_ptr<unsigned char[]> buffer(new unsigned char[kPiece]);
      std::uint64_t sum = 0;
      for (;;) {
        const std::uint64_t offset = next.fetch_add(kPiece);
        if (offset >= size) break;
        const ssize_t got = pread(fd, buffer.get(), kPiece, static_cast<off_t>(offset));
        if (got < 0) {
          failed = true;
          break;
        }
        sum += sum_bytes(buffer.get(), static_cast<std::size_t>(got));
      }
      total += sum;
    });
  }
  for (std::thread& worker : workers) worker.join();
  if (failed) {
    std::perror("pread");
    return 1;
  }
  std::printf("%llu\n", static_cast<unsigned long long>(total.load()));
  return 0;
}
