// Writes a regular GCP grid for benchmarks: `rows` rows of `width` points,
// "column row third fourth" with seven decimals on the reals.
//   generate_grid ROWS WIDTH OUTPUT
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: generate_grid ROWS WIDTH OUTPUT\n");
    return 1;
  }
  const long rows = std::strtol(argv[1], nullptr, 10);
  const long width = std::strtol(argv[2], nullptr, 10);
  std::FILE* out = std::fopen(argv[3], "wb");
  if (out == nullptr || rows <= 0 || width <= 0) {
    std::fprintf(stderr, "generate_grid: bad arguments or cannot create %s\n", argv[3]);
    return 1;
  }
  std::vector<char> buffer(1 << 20);
  std::setvbuf(out, buffer.data(), _IOFBF, buffer.size());
  // A fixed linear congruential sequence makes the digits vary like measured
  // coordinates while the file stays the same from run to run.
  std::uint64_t state = 12345;
  for (long r = 0; r < rows; ++r) {
    for (long c = 0; c < width; ++c) {
      state = state * 6364136223846793005ULL + 1442695040888963407ULL;
      const long jitter = static_cast<long>((state >> 33) % 100000);
      const long third = 450000000 + c * 1234 + jitter;         // 45.0000000 and up
      const long fourth = -(116000000 + r * 987 + jitter / 3);  // -11.6000000 and down
      std::fprintf(out, "%ld %ld %ld.%07ld -%ld.%07ld\n", c, r * 10, third / 10000000,
                   third % 10000000, -fourth / 10000000, -fourth % 10000000);
    }
  }
  return std::fclose(out) == 0 ? 0 : 1;
}
