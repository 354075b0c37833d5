// Formatting: point records back into the GCP line form, and the reals in
// them as printf's %g writes them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "pointfile/grid_point.h"

namespace gridsift {

// The longest real in general notation with up to 17 significant digits:
// sign, 17 digits, point, "e-308"; or sign, "0.0000" and 17 digits.
inline constexpr std::ptrdiff_t kLongestFormattedReal = 24;

// The farthest the six-digit formatter stores from `first`, scribbles
// included: a sign, at most six characters ("12345." or "0.0000"), then the
// digits copied as one 8-byte word (see format.cpp).
inline constexpr std::ptrdiff_t kSixDigitScribble = 1 + 6 + 8;

// The room format_real needs at `first`: the longest text, and the six-digit
// formatter's scribbles; rounded up to 32.
inline constexpr std::ptrdiff_t kFormattedRealRoom = 32;
static_assert(kFormattedRealRoom >= kLongestFormattedReal, "no room for 17 digits");
static_assert(kFormattedRealRoom >= kSixDigitScribble, "no room for the six-digit formatter");

// How reals are written: printf's %.Ng with N significant digits, N from 1 to
// 17; or, with round_trip, with the smallest such N whose text reads back
// (correctly rounded) as the very same 64-bit value; or, with fixed, printf's
// %.Nf: fixed notation with N digits after the point, N from 0 to 17.
struct RealFormat {
  int digits = 6;           // 1 to 17 (fixed: 0 to 17); ignored when round_trip is set
  bool round_trip = false;  // the fewest digits that keep the value exactly
  bool fixed = false;       // digits counts the digits after the point
};

// True for the default six digits, which have their own fast formatter.
constexpr bool is_six_digits(RealFormat format) {
  return !format.round_trip && !format.fixed && format.digits == 6;
}

// The most digits after the point that fixed notation writes.
inline constexpr int kMaxDecimals = 17;

// The longest real in fixed notation: sign, the 309 digits before the point
// of the largest 64-bit value, point, kMaxDecimals digits.
inline constexpr std::ptrdiff_t kLongestFixedReal = 1 + 309 + 1 + kMaxDecimals;

// The reals the six-digit default wrote as another value than they held:
// how many, and the largest difference.
struct RoundingTally {
  std::uint64_t values = 0;
  double largest_change = 0;

  void note(double change) {
    ++values;
    if (change > largest_change) largest_change = change;
  }
  void add(const RoundingTally& other) {
    values += other.values;
    if (other.largest_change > largest_change) largest_change = other.largest_change;
  }
};

// Writes `value` in general notation with six significant digits, exactly as
// std::to_chars(..., std::chars_format::general, 6) and printf("%.6g") do, and
// returns the end of what it wrote. Needs kFormattedRealRoom characters of
// room: it may scribble past the end of the number, never past that room.
char* format_real(char* first, double value);

// As format_real(first, value), also noting in `tally` when the text reads
// back as another value than `value`.
char* format_real(char* first, double value, RoundingTally& tally);

// A real as its decimal text "[-]W.F" gives it: W, one byte (the point,
// whatever it is), then F. Its value is the double nearest to it, as the
// line readers read it. From `text` to 8 bytes past F's end may be read.
struct DecimalReal {
  const char* text = nullptr;    // W's first digit
  std::uint64_t whole = 0;       // W's value
  std::uint64_t fraction = 0;    // F's value
  unsigned whole_digits = 1;     // W's digits, leading zeros too: at least 1
  unsigned fraction_digits = 0;  // F's digits; with W's at most 15
  bool negative = false;
};

// As format_real(first, value) and format_real(first, value, tally) with the
// real's value, from its digits: a real with 1 to 5 digits before the point
// (no leading zeros counted) as its text, cut after the sixth digit and
// rounded; others through the integer of their digits. No conversion to a
// double, unless the tally needs the change, or the digits after the sixth
// are exactly one half of its unit (a tie, which the double's own digits
// decide). With at most 15 digits the text rounded from the digits is the
// text rounded from the double: the double lies within 2^-53 of the real,
// relatively, far less than the smallest distance from the real's tail to a
// half unit (10^-9 of the sixth digit's unit), and two different texts of at
// most 15 digits never read as the same double.
char* format_decimal(char* first, const DecimalReal& real);
char* format_decimal(char* first, const DecimalReal& real, RoundingTally& tally);

// An integer from 0 to 9999999 as its text gives it: `digits` digits,
// leading zeros too, from `text`, from which 8 bytes may be read.
struct DecimalInteger {
  const char* text = nullptr;
  std::uint32_t value = 0;
  unsigned digits = 1;
};

// A point as a line in the common form gives it: its integers and its reals
// by their digits.
struct DecimalPoint {
  DecimalInteger column;
  DecimalInteger row;
  DecimalReal third;
  DecimalReal fourth;
};

// As format_point(out, point) and format_point(out, point, *tally) (when
// tally is not nullptr) of the point with those values, through
// format_decimal.
char* format_point(char* out, const DecimalPoint& point, RoundingTally* tally);

// Writes `value` as `format` asks (see RealFormat), exactly as printf("%.*g")
// (or, fixed, printf("%.*f")) in the C locale writes it, and returns the end
// of what it wrote. Needs real_room(format) characters of room. Digit counts
// outside 1 (fixed: 0) to 17 count as the nearest of them.
char* format_real(char* first, double value, RealFormat format);

// Writes a column or row (a pixel or line position): a whole number in the
// 32-bit range, every one the readers read from an integer among them, as
// that integer in plain decimal, as it was always written (12.0 and 1e3 as
// 12 and 1000, negative zero as 0); any other value with the fewest
// significant digits that read back as the very same 64-bit value, as
// --precision round-trip writes a real (0.5, 12.25, 1e-05), whatever
// precision the reals are written with. At most kLongestPosition
// characters; needs kFormattedRealRoom characters of room; returns the end
// of what it wrote.
char* format_position(char* first, double value);

// The room format_real needs for any value in `format`.
constexpr std::ptrdiff_t real_room(RealFormat format) {
  return format.fixed ? kLongestFixedReal : kFormattedRealRoom;
}

// The line end written after each point: the platform's own.
#ifdef _WIN32
inline constexpr std::string_view kLineEnd = "\r\n";
#else
inline constexpr std::string_view kLineEnd = "\n";
#endif

// The longest 32-bit integer in decimal: "-2147483648".
inline constexpr std::size_t kLongestInteger = 11;

// The longest position format_position writes: a whole one as an integer,
// any other as the longest real in general notation.
inline constexpr std::size_t kLongestPosition = static_cast<std::size_t>(kLongestFormattedReal);
static_assert(kLongestPosition >= kLongestInteger, "a whole position is an integer");

// The room format_point needs: two positions, two reals in their room, three
// separators and the line end.
inline constexpr std::size_t kMaxPointText =
    2 * kLongestPosition + 2 * static_cast<std::size_t>(kFormattedRealRoom) + 3 + kLineEnd.size();
// What format_point may store at the farthest: the two positions (each
// with the room of a real from its start, which the longest first one and
// its separator leave), three separators, the longest third real, then the
// fourth real's room, which also holds the line end after the longest
// fourth real.
static_assert(2 * kLongestPosition + 3 + static_cast<std::size_t>(kLongestFormattedReal) +
                      static_cast<std::size_t>(kFormattedRealRoom) <=
                  kMaxPointText,
              "format_point must stay within kMaxPointText");
static_assert(kLongestPosition + 1 + static_cast<std::size_t>(kFormattedRealRoom) <= kMaxPointText,
              "the second position's room must stay within kMaxPointText");
static_assert(static_cast<std::size_t>(kFormattedRealRoom - kLongestFormattedReal) >=
                  kLineEnd.size(),
              "the line end must fit the fourth real's room");

// The room format_point needs in `format`: kMaxPointText in general
// notation, more for the longest reals in fixed notation.
constexpr std::size_t max_point_text(RealFormat format) {
  return format.fixed ? 2 * kLongestPosition + 2 * static_cast<std::size_t>(kLongestFixedReal) + 3 +
                            kLineEnd.size()
                      : kMaxPointText;
}

// Writes "column row third fourth" and the line end at `out`: the column and
// row as format_position writes them, reals as `format` asks, by default with six significant
// digits in general notation (as a default-formatted stream writes them),
// locale-independent. Needs max_point_text(format) characters of room;
// returns the end of what it wrote.
char* format_point(char* out, const GridPoint& point, RealFormat format = RealFormat{});

// As format_point with the six-digit default, also noting in `tally` each
// real written as another value than it held.
char* format_point(char* out, const GridPoint& point, RoundingTally& tally);
// The forms of the output, for the tool that takes it next.
enum class PointForm : std::uint8_t {
  gcp,          // "column row third fourth", the input's own form
  csv,          // "column,row,third,fourth" under the header "pixel,line,x,y"
  gdal,         // "-gcp column row third fourth", one a line, for gdal_translate --optfile
  geojson,      // a FeatureCollection, one Point feature per line
  aux,          // GDAL's PAM sidecar (.aux.xml): one <GCP> element per line
  qgis_points,  // QGIS georeferencer's points file
};

// What a form writes besides the four numbers, the same for every point of
// a run: the coordinate system and whether a height follows.
struct FormFrame {
  // As --srs gives it: "EPSG:n" or WKT, or empty; the head writes it in the
  // form's own way (GeoJSON's crs member, the GCP list's Projection).
  std::string srs;
  bool z = false;  // each point carries a height (PointExtras::z)
};

// What one point carries besides its four numbers.
struct PointExtras {
  std::uint64_t line = 0;  // its line in the input, from 1: the aux form's default Id
  double z = 0;            // its height, written when the frame has one
  // Its Id as a field of its line gives it (at most kLongestId bytes);
  // empty: the line number.
  std::string_view id;
};

// The longest Id text taken from a field.
inline constexpr std::size_t kLongestId = 64;

// What an output in `form` opens with, before any point, and ends with after
// the last; each a whole line (or nothing), with the platform's line end.
std::string form_head(PointForm form, const FormFrame& frame = FormFrame{});
std::string form_tail(PointForm form);

// The most a point's line in a form adds to its numbers' text: the frame of
// a feature or a <GCP> element, a height and an Id (escaped, six bytes a
// character at most).
inline constexpr std::size_t kFeatureFrame =
    160 + static_cast<std::size_t>(kLongestFixedReal) + 6 * kLongestId;

// The room format_point needs for `form`.
constexpr std::size_t max_point_text(RealFormat format, PointForm form) {
  return max_point_text(format) + (form == PointForm::gcp ? 0 : kFeatureFrame);
}

// Writes the point in `form` and the line end at `out`, the numbers as the
// form gcp writes them: a feature is
//   ,{"type":"Feature","geometry":{"type":"Point","coordinates":[third,fourth]},
//    "properties":{"column":column,"row":row}}
// on one line, without the leading comma when `first` (the output's first
// point, which the list of features does not open with a comma); a GCP
//   <GCP Id="line" Pixel="column" Line="row" X="third" Y="fourth"/>
// and a QGIS point "third,fourth,column,-row,1,0,0,0". With `z`, the height
// follows: a column, a third coordinate, a Z attribute. Needs
// max_point_text(format, form) characters of room; returns the end.
char* format_point(char* out, const GridPoint& point, RealFormat format, PointForm form, bool first,
                   bool z = false, const PointExtras& extras = PointExtras{});

// Whether `srs` names longitude and latitude as GeoJSON means them without
// a crs member (EPSG:4326, OGC:CRS84).
bool srs_is_longitude_latitude(std::string_view srs);

}  // namespace gridsift
