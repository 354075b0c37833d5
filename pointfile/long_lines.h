// A line too long to be held whole, reduced as its bytes stream past to a
// short line that the line readers read exactly as they read the whole one:
// the same point, or the same error code, field and value_text. Only the
// error's value span differs: it lies within the reduced line.
//
// The reduction follows the grammar of parse_point_line_in_buffer
// (pointfile/line_reader.h) field by field:
//   - a run of white space before a number keeps its first kMaxValueText
//     characters (the most a message shows of it), a CR that would end the
//     reduced line as a space;
//   - a number keeps its first kMaxValueText characters as they are (the
//     most a failure shows of it); past them, leading zeros go, and a
//     number (a position too: it is a real) keeps kReducedMantissaDigits of
//     its mantissa, the rest standing as one digit
//     that is 1 when any of them is not 0, with the decimal exponent adjusted
//     for the digits that went (and written, even as 0, wherever the
//     number's end would otherwise move); an exponent keeps
//     kReducedExponentDigits significant digits;
//   - the one character dropped after each of the first three numbers stays;
//   - a value that is no number keeps the kMaxValueText characters a failure
//     shows, and whatever follows it goes;
//   - after the fourth number, the first kMaxValueText characters of the text
//     that runs up to white space, , ; : | or the line's end stay (the loose
//     separator's warning quotes them), and the rest of the line goes.
// A CR directly before the line end is no part of the line here either.
// The plain grammar (parse_plain_line) reads the same reduced line: it
// fails at the line's first loose separator, which the reduced line keeps
// with the number before it and the first kMaxValueText characters of what
// follows; the glued text's length is kept aside, and the line, known to
// fail, is read no further than the glued text's end (or, with its number,
// kCountedValueLength characters of it).
//
// In the strict grammar (parse_strict_line) each of the first four fields,
// from its first character that is no white space to its separator, must
// be its number whole, and a message quotes a whole field (its first
// kMaxValueText characters and its length). There the reduced line is the
// line as read but for:
//   - each run of white space between fields past its first kMaxValueText
//     characters: the strict reader takes any run as it takes any other,
//     and no message quotes one;
//   - a field's number reduced as above (its first kMaxValueText
//     characters as they are, then the digits that decide its value), which
//     reads as the same number and ends where its own ends;
//   - of the text that follows the number inside the field (which makes the
//     field no number), its first kMaxValueText characters; when they end
//     in white space (which may be the white space before a , or ;
//     separator, no part of the field), the first character after it that
//     is no white space stands for the rest of the field; the rest goes;
//   - after a field known to fail (no number, or text after its number),
//     the rest of the line: the earliest failing field makes the message;
//   - past the fourth field (after the white space that ends it, or after
//     the fourth , or ;), the white space: no message quotes it;
//   - the fifth field (found as the strict reader finds its fields) past its
//     first kMaxValueText characters and one more that is no white space
//     where the field goes on past them (so that its message quotes the
//     same text), and whatever follows it.
// Every field's length in the line as read is kept aside.
//
// What the reduction loses of a message, the length of a value, of a run of
// white space or of the text after the fourth number longer than
// kMaxValueText, it keeps aside (ReducedValueLengths).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "pointfile/line_reader.h"

namespace gridsift {

// Significant digits of a real's mantissa a reduced line keeps. Enough:
// whether a decimal number is a double, which double is nearest to it and
// whether it exceeds the largest one depends on its digits past the 767th
// significant one only through whether any of them is not 0, since every
// point halfway between two doubles, and the largest double's upper rounding
// bound, has at most 767 significant digits.
inline constexpr std::size_t kReducedMantissaDigits = 800;

// Significant digits of a kept exponent: the readers stop adding digits to
// an exponent once it reaches 10^15, which takes at most 16 of them.
inline constexpr std::size_t kReducedExponentDigits = 17;

// The longest reduced line, line end not included: per field its first
// kMaxValueText blanks, a number's first kMaxValueText characters, its kept
// digits, a decimal point, the digit that stands for the rest, an exponent
// written out in full (at most 21 characters) and the dropped character;
// then kMaxValueText characters after the fourth number.
inline constexpr std::size_t kMaxReducedLine = 4608;
static_assert(4 * (kMaxValueText + kMaxValueText + kReducedMantissaDigits + 1 + 1 + 21 + 1) +
                      kMaxValueText <=
                  kMaxReducedLine,
              "four fields of a reduced line and the text after them fit");

// The longest line the strict grammar reduces to: per field a run of white
// space, its separator, its number (as above) and kMaxValueText + 1
// characters after it; then the character after the fourth field and a
// fifth field's kMaxValueText + 1.
inline constexpr std::size_t kMaxStrictRealField =
    kMaxValueText + 1 + kMaxValueText + kReducedMantissaDigits + 1 + 1 + 21 + kMaxValueText + 1;
static_assert(4 * kMaxStrictRealField + 1 + kMaxValueText + 1 <= kMaxReducedLine,
              "four fields of a strict reduced line and a fifth one's start fit");

// The most characters of a failing value that are counted: a line known to
// fail is read no further than its value's end or this many characters of
// it, so that a value that runs on without end (a device of NUL bytes) fails
// at once. Above any value a block holds whole, so that a value is counted
// alike however its line was read; a message shows a value of this length
// as "at least" this many characters.
inline constexpr std::uint64_t kCountedValueLength = 1000000;

// The lengths in the line as read of the values a failure of its reduced
// form may quote. Loose grammar, by field: a number's characters (sign,
// point and exponent included), or for a value that is no number its
// characters up to white space or the line's end; strict grammar: each
// field's, from its first character that is no white space to its last one
// before its separator. 0 for a field the line did not reach.
struct ReducedValueLengths {
  std::uint64_t field[4] = {0, 0, 0, 0};
  // The white space before each field's value (after the character dropped
  // after the number before it).
  std::uint64_t blanks[4] = {0, 0, 0, 0};
  // After the fourth number, up to white space, , ; : | or the line's end.
  std::uint64_t rest = 0;
  // From the line's first loose separator (the character right after a
  // number, when it is no white space and none of , ; : |) up to the next
  // white space, , ; : | or the line's end: the text glued to that number,
  // which a glued_text failure quotes after it.
  std::uint64_t glued = 0;
  // Reduced in the strict grammar.
  bool strict = false;
  // Whether a fifth field started, and its length in the line as read.
  bool fifth = false;
  std::uint64_t fifth_length = 0;
};

// The length in the line as read of the value that `error`, a failure of the
// reduced line, quotes: its span in the reduced line, which is the value
// itself when shorter than kMaxValueText, else the length kept aside. Equal
// to the span's length when the line is read whole.
std::uint64_t value_length_in_line(const ParseError& error, const ReducedValueLengths& lengths);

// Sets the lengths of `loose`, the loose separator of a reduced line, to
// those its texts have in the line as read; its texts, each a prefix of at
// most kMaxValueText characters, are those of the line as read already.
void restore_loose_lengths(LooseLine& loose, const ReducedValueLengths& lengths);

// Reduces one line: feed() its bytes in order, then finish().
class LineReducer {
 public:
  explicit LineReducer(LineGrammar grammar = LineGrammar::loose);

  // Takes the next `size` bytes of the line, none of them its LF.
  void feed(const char* data, std::size_t size);

  // Whether nothing more of the line can change the reduced line (the
  // fourth number, or a value that is no number, has been read): the rest
  // may be passed over unseen. In the strict grammar, once the fifth field
  // or a field known to fail has ended.
  bool complete() const { return state_ == State::done; }

  // Whether the line fails whatever follows (complete() then): neither the
  // rest of the line nor the input after it need be read. A failing value's
  // length is counted up to kCountedValueLength characters first.
  bool fails() const { return fails_; }

  // The line has ended (at its LF or at the input's end): the reduced line,
  // without a line end, at most kMaxReducedLine bytes.
  const std::string& finish();

  // After finish(): the lengths of the line's values as read.
  const ReducedValueLengths& value_lengths() const { return lengths_; }

 private:
  enum class State : std::uint8_t {
    field_start,    // before a field's number, in its white space
    whole,          // a real's digits before its decimal point
    fraction,       // and after it
    exponent_mark,  // an 'e' after a real's mantissa, not yet known to open an exponent
    exponent_sign,  // and the sign after it
    exponent,       // an exponent's digits
    not_a_number,   // a value that is no number, up to white space
    rest,           // the text right after the fourth number
    tail,           // strict: a field's text after its number
    done,           // nothing more matters
  };

  void feed_strict(const char* data, std::size_t size);
  // Takes the next character of a strict line; false once nothing more of
  // the line matters.
  bool take_strict(char c);
  bool ends_field(char c) const;
  // Strict: passes over the digits at `data` that the number being read
  // drops, as take() would; returns how many.
  std::size_t pass_dropped_digits(const char* data, std::size_t size);
  // Strict: whether the rest of the field being read only counts, its kept
  // text failing as the field does.
  bool field_cut() const {
    return field_fails_ && tail_kept_ >= kMaxValueText && !is_space(line_.back());
  }
  void take_field_char(char c);
  void take_tail(char c);
  // Strict: the field among the first four being read has ended; false when
  // it fails, and nothing after it matters.
  bool end_field();
  bool start_fifth(char c);
  void take(char c);
  void start_number(char c);
  void take_mantissa(char c);
  void take_exponent(char c);
  void not_a_number(char c);
  void after_number(char c);
  void take_rest(char c);
  void finish_real();
  void begin_exponent();
  void emit(char c);
  // The failing value being counted has reached kCountedValueLength
  // characters: it is counted no further, and the line is complete.
  bool counted_out(std::uint64_t length);
  void fail() {
    state_ = State::done;
    fails_ = true;
  }
  void end_value(std::uint64_t length) { lengths_.field[field_] = length; }
  // Takes the character at `position` in the line, and ends the glued text
  // there when it is the first white space, , ; : | after it.
  void take_at(char c, std::uint64_t position);
  bool verbatim() const { return number_chars_ < kMaxValueText; }

  std::string line_;
  bool strict_;
  bool plain_;                   // the plain grammar: the line fails once its glued text is read
  std::uint64_t blank_run_ = 0;  // strict: the white space between fields seen last, in a row
  // Strict: where the line is, as parse_strict_line splits it into fields.
  enum class Strict : std::uint8_t {
    lead,          // white space before the column
    column,        // the column's text
    after_column,  // white space after it: the separator is not known yet
    fields,        // the row, third and fourth fields, and what separates them
    fifth_lead,    // white space after the fourth separator , or ;
    fifth,         // the fifth field's text
  };
  Strict strict_at_ = Strict::lead;
  bool settled_ = false;  // past the fourth field
  // One of the first four fields: which (-1 none), its characters seen, the
  // characters after its number kept, and whether text after its number
  // makes it fail.
  int strict_field_ = -1;
  std::uint64_t field_seen_ = 0;
  std::uint64_t tail_kept_ = 0;
  bool field_fails_ = false;
  bool awaiting_field_ = false;  // , or ; separates, and one was just read
  char separator_ = ' ';
  int separators_ = 0;     // , or ; separators seen, or fields started when white space separates
  bool in_field_ = false;  // white space separates: within a field's text
  std::uint64_t fifth_kept_ = 0;         // characters of the fifth field kept
  std::uint64_t fifth_length_seen_ = 0;  // and seen, white space included
  State state_ = State::field_start;
  bool fails_ = false;
  int field_ = 0;  // 0 to 3: column, row, third, fourth
  bool pending_cr_ = false;
  std::uint64_t fed_ = 0;       // the line's characters fed so far
  std::uint64_t position_ = 0;  // in the line, of the character being taken
  // The glued text (ReducedValueLengths::glued): where it starts in the
  // line, and whether it has started, and not yet ended.
  std::uint64_t glued_start_ = 0;
  std::uint64_t glued_number_ = 0;  // the length of the number it is glued to
  bool glued_found_ = false;
  bool glued_open_ = false;
  // The number being read.
  std::uint64_t number_start_ = 0;  // where it starts in the line
  std::uint64_t number_chars_ = 0;  // its characters so far, sign included
  std::uint64_t value_chars_ = 0;   // not_a_number: the value's characters so far
  bool has_digits_ = false;
  std::size_t significant_ = 0;      // significant digits seen
  std::uint64_t whole_dropped_ = 0;  // digits before the point dropped past the kept ones
  std::uint64_t zeros_dropped_ = 0;  // leading zeros after the point dropped
  bool nonzero_dropped_ = false;     // a dropped digit was not 0
  char exponent_text_[2] = {0, 0};   // the pending 'e' and sign
  bool exponent_kept_ = false;       // the exponent's text is kept as it is
  bool exponent_negative_ = false;
  std::uint64_t exponent_digits_ = 0;  // digits seen
  std::size_t exponent_significant_ = 0;
  long long exponent_value_ = 0;  // saturated as the readers saturate it
  ReducedValueLengths lengths_;
};

}  // namespace gridsift
