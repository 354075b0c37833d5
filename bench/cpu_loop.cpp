// A CPU-bound loop for the benchmark: no memory traffic, no system calls, so
// that one copy against several at once shows what the machine's threads
// give together (shared cores, frequency, other work on the machine).
//   cpu_loop [ITERATIONS]
#include <cstdint>
#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
  const std::uint64_t iterations =
      argc > 1 ? std::strtoull(argv[1], nullptr, 10) : std::uint64_t{400} * 1000 * 1000;
  std::uint64_t state = 88172645463325252ULL;
  for (std::uint64_t i = 0; i < iterations; ++i) {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
  }
  std::printf("%llu\n", static_cast<unsigned long long>(state));
  return 0;
}
