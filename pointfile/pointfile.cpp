#include "pointfile/pointfile.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <istream>
#include <limits>
#include <new>
#include <ostream>
#include <stdexcept>

#include "pointfile/convert.h"
#include "pointfile/format.h"
#include "pointfile/table_memory.h"

namespace gridsift {
namespace {

// Large enough that the per-read cost vanishes against the scanning, small
// enough to stay a fixed, negligible part of the memory use. A line longer
// than this grows the buffer for as long as the load runs.
constexpr std::size_t kReadBufferSize = std::size_t{1} << 18;
constexpr std::size_t kFirstReadBufferSize = std::size_t{1} << 12;

// Bytes kept unused after the data in the buffer, so that the parser may load
// eight bytes at a time up to the end of the last line.
constexpr std::size_t kParserSlack = 8;

// Storage for reading, `capacity` bytes plus kParserSlack. Its bytes start
// uninitialised: zeroing them first would only touch every page for nothing.
struct ReadBuffer {
  std::unique_ptr<char[]> bytes;
  std::size_t capacity;
};

ReadBuffer make_read_buffer(std::size_t capacity) {
  return ReadBuffer{std::unique_ptr<char[]>(new char[capacity + kParserSlack]), capacity};
}

// Doubles the capacity, keeping the first `kept` bytes.
void grow(ReadBuffer& buffer, std::size_t kept) {
  ReadBuffer larger = make_read_buffer(buffer.capacity * 2);
  std::memcpy(larger.bytes.get(), buffer.bytes.get(), kept);
  buffer = std::move(larger);
}

// Reads up to `size` bytes; returns how many arrived. Fewer than asked means
// end of input or a read error, which the caller tells apart with in.bad().
std::size_t read_some(std::istream& in, char* data, std::size_t size) {
  in.read(data, static_cast<std::streamsize>(size));
  return static_cast<std::size_t>(in.gcount());
}

// Same as std::replace(first, last, ',', '.'), in a form that compilers turn
// into vector code: every byte is stored, changed or not.
void replace_commas(char* first, const char* last) {
  for (char* p = first; p < last; ++p) *p = *p == ',' ? '.' : *p;
}

// Calls on_line(line, readable_end) for every line of `in`, its commas
// turned into full stops, until on_line returns false or the input
// ends; the buffer may be read, not interpreted, up to readable_end, at least
// kParserSlack bytes past the line. A line is handed over without its LF and
// without a CR that directly precedes the LF. Before that, the text from each
// line on is offered, commas and all, to take_lines(start, data_end), which
// may take whole lines and return the position after the last LF taken (see
// parse_common_lines), or return `start`.
template <typename TakeLines, typename OnLine>
void for_each_normalized_line(std::istream& in, ReadBuffer& buffer, TakeLines&& take_lines,
                              OnLine&& on_line) {
  std::size_t begin = 0;  // unconsumed bytes are [begin, end)
  std::size_t end = 0;
  bool input_done = false;
  for (;;) {
    char* data = buffer.bytes.get();
    const char* const readable_end = data + buffer.capacity + kParserSlack;
    // After the data: a line end where the input ends, otherwise a byte that
    // ends every number but no line.
    data[end] = input_done ? '\n' : '\0';
    while (begin < end) {
      const char* const rest = take_lines(data + begin, data + end);
      if (rest != data + begin) {
        begin = static_cast<std::size_t>(rest - data);
        continue;
      }
      const void* found = std::memchr(data + begin, '\n', end - begin);
      if (found == nullptr) break;
      const std::size_t newline = static_cast<std::size_t>(static_cast<const char*>(found) - data);
      std::size_t line_end = newline;
      if (line_end > begin && data[line_end - 1] == '\r') --line_end;
      replace_commas(data + begin, data + line_end);
      if (!on_line(std::string_view(data + begin, line_end - begin), readable_end)) return;
      begin = newline + 1;
    }
    if (input_done) {
      // The fast path may have taken the last line up to the line end placed
      // after the data, leaving begin past end.
      if (begin < end) {
        replace_commas(data + begin, data + end);
        on_line(std::string_view(data + begin, end - begin), readable_end);
      }
      return;
    }
    // Keep the unfinished line at the front; grow only if it fills the buffer.
    std::memmove(data, data + begin, end - begin);
    end -= begin;
    begin = 0;
    if (end == buffer.capacity) {
      grow(buffer, end);
      data = buffer.bytes.get();
    }
    const std::size_t wanted = buffer.capacity - end;
    const std::size_t got = read_some(in, data + end, wanted);
    end += got;
    input_done = got < wanted;
  }
}

// std::count(first, first + size, newline), in a form that compilers turn
// into vector code: byte-wide counters per lane, emptied before they wrap.
std::uint64_t count_newlines(const char* first, std::size_t size) {
  constexpr std::size_t kLanes = 32;
  std::uint64_t total = 0;
  while (size >= kLanes) {
    const std::size_t rounds = std::min<std::size_t>(size / kLanes, 255);
    unsigned char lanes[kLanes] = {};
    for (std::size_t r = 0; r < rounds; ++r) {
      for (std::size_t j = 0; j < kLanes; ++j) {
        lanes[j] = static_cast<unsigned char>(lanes[j] + (first[j] == '\n' ? 1 : 0));
      }
      first += kLanes;
    }
    size -= rounds * kLanes;
    for (const unsigned char lane : lanes) total += lane;
  }
  for (; size > 0; --size) total += *first++ == '\n' ? 1 : 0;
  return total;
}

// Counts the lines, starting with a small buffer and growing it to full size
// only while the input fills it, so that a small file needs little memory.
std::uint64_t count_lines_with(std::istream& in, ReadBuffer& buffer) {
  std::uint64_t count = 0;
  char last = '\n';
  for (;;) {
    char* const data = buffer.bytes.get();
    const std::size_t got = read_some(in, data, buffer.capacity);
    if (got > 0) {
      count += count_newlines(data, got);
      last = data[got - 1];
    }
    if (got < buffer.capacity) break;
    if (buffer.capacity < kReadBufferSize) buffer = make_read_buffer(buffer.capacity * 4);
  }
  return last == '\n' ? count : count + 1;
}

LoadResult failed(LoadError error) {
  LoadResult result;
  result.error = error;
  return result;
}

// A read error can cut a line short, so it outranks the parse failure it causes.
LoadResult malformed_or_unreadable(const std::istream& in, std::uint64_t line,
                                   const std::exception& conversion_error) {
  if (in.bad()) return failed(LoadError::unreadable);
  LoadResult result = failed(LoadError::malformed_line);
  result.line = line;
  result.reason = conversion_error.what();
  return result;
}

}  // namespace

void ReleasePoints::operator()(GridPoint* points) const noexcept {
  release_points(points);
}

PointTable allocate_point_table(std::uint32_t count) {
  PointTable table;
  table.points.reset(allocate_points(count));
  table.count = count;
  return table;
}

std::string normalize_decimal_commas(std::string line) {
  replace_commas(line.data(), line.data() + line.size());
  return line;
}

std::uint64_t count_lines(std::istream& in) {
  ReadBuffer buffer = make_read_buffer(kFirstReadBufferSize);
  return count_lines_with(in, buffer);
}

LoadResult load_point_file(std::istream& in) {
  return load_point_file(in, std::numeric_limits<std::uint32_t>::max());
}

LoadResult load_point_file(std::istream& in, std::uint64_t max_lines) {
  try {
    ReadBuffer buffer = make_read_buffer(kFirstReadBufferSize);
    const std::uint64_t counted = count_lines_with(in, buffer);
    if (in.bad()) return failed(LoadError::unreadable);
    if (counted > max_lines || counted > std::numeric_limits<std::uint32_t>::max()) {
      return failed(LoadError::too_large);
    }

    in.clear();
    in.seekg(0);
    if (in.fail()) return failed(LoadError::unreadable);

    LoadResult result;
    result.table = allocate_point_table(static_cast<std::uint32_t>(counted));
    if (counted > 0 && result.table.points == nullptr) return failed(LoadError::too_large);

    GridPoint* const points = result.table.points.get();
    std::uint64_t filled = 0;
    bool more_lines_than_counted = false;
    try {
      GridPoint spare{};  // where a line beyond the counted ones goes
      for_each_normalized_line(
          in, buffer,
          [&](const char* first, const char* data_end) {
            std::size_t taken = 0;
            const char* const rest =
                filled < counted
                    ? parse_common_lines(first, data_end, points + filled,
                                         static_cast<std::size_t>(counted - filled), taken)
                    : parse_common_lines(first, data_end, &spare, 1, taken);
            filled += taken;
            return rest;
          },
          [&](std::string_view line, const char* readable_end) {
            if (filled >= counted) {
              more_lines_than_counted = true;
              return false;
            }
            parse_point_line_in_buffer(line, readable_end, points[filled]);
            ++filled;
            return true;
          });
    } catch (const std::invalid_argument& conversion_error) {
      return malformed_or_unreadable(in, filled + 1, conversion_error);
    } catch (const std::out_of_range& conversion_error) {
      return malformed_or_unreadable(in, filled + 1, conversion_error);
    }
    if (in.bad() || more_lines_than_counted || filled != counted) {
      // filled may have passed counted through the fast path, whose extra
      // lines went to `spare`: the file grew while it was read.
      return failed(LoadError::unreadable);
    }
    return result;
  } catch (const std::bad_alloc&) {
    return failed(LoadError::too_large);
  }
}

void write_point(std::ostream& out, const GridPoint& point, RealFormat format) {
  // Each number gets a field as wide as its longest form (an int32 takes 11
  // characters, a real the room format_real asks for), so no conversion can
  // run out of room.
  constexpr std::ptrdiff_t kIntegerField = 11;
  char line[2 * kIntegerField + 2 * kFormattedRealRoom + 4];
  char* p = std::to_chars(line, line + kIntegerField, point.column).ptr;
  *p++ = ' ';
  p = std::to_chars(p, p + kIntegerField, point.row).ptr;
  *p++ = ' ';
  // The default goes straight to its own formatter: one test per point,
  // always decided the same way, keeps it as fast as it was.
  if (is_six_digits(format)) {
    p = format_real(p, point.third_value);
    *p++ = ' ';
    p = format_real(p, point.fourth_value);
  } else {
    p = format_real(p, point.third_value, format);
    *p++ = ' ';
    p = format_real(p, point.fourth_value, format);
  }
  *p++ = '\n';
  // Straight to the stream buffer: the sentry of ostream::write costs more
  // than the formatting, and this stream is neither tied nor shared.
  const std::streamsize length = p - line;
  std::streambuf* const buffer = out.rdbuf();
  if (buffer == nullptr || buffer->sputn(line, length) != length) out.setstate(std::ios::badbit);
}

}  // namespace gridsift
