// The straightforward implementation of gridsift, kept only as a benchmark
// baseline: std::getline, substr, std::stoi/std::stod and ostream <<.
//   baseline_stdlib input.gcp step output.gcp
#include <algorithm>
#include <cstdint>
#include <fstream>
#include <iostream>
#include <string>

struct Point {
  std::int32_t column;
  std::int32_t row;
  double fourth;
  double third;
};

int main(int argc, char** argv) {
  if (argc < 4) {
    std::cout << "usage: baseline_stdlib input.gcp step output.gcp\n";
    return 1;
  }
  const int step = std::stoi(argv[2]);
  std::ifstream in(argv[1]);
  std::ofstream out(argv[3]);
  std::string line;
  std::uint32_t count = 0;
  while (std::getline(in, line)) ++count;
  in.clear();
  in.seekg(0);
  Point* points = new Point[count];
  for (std::uint32_t k = 0; k < count && std::getline(in, line); ++k) {
    std::replace(line.begin(), line.end(), ',', '.');
    std::size_t n = 0;
    points[k].column = std::stoi(line, &n);
    line = line.substr(n + 1);
    points[k].row = std::stoi(line, &n);
    line = line.substr(n + 1);
    points[k].third = std::stod(line, &n);
    line = line.substr(n + 1);
    points[k].fourth = std::stod(line, &n);
  }
  std::uint32_t width = count;
  for (std::uint32_t i = 1; i < count; ++i) {
    if (points[i].column == 0) {
      width = i;
      break;
    }
  }
  const std::uint32_t rows = width == 0 ? 0 : count / width;
  for (std::uint64_t r = 0; r < rows; r += step) {
    for (std::uint64_t c = 0; c < width; c += step) {
      const Point& p = points[r * width + c];
      out << p.column << " " << p.row << " " << p.third << " " << p.fourth << "\n";
    }
  }
  delete[] points;
  return 0;
}
