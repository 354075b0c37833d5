#include "pointfile/long_lines.h"

#include <algorithm>
#include <cstring>

#include "pointfile/assertions.h"
#include "pointfile/characters.h"
#include "pointfile/cpu_kernels.h"
#include "pointfile/number_scanners.h"

namespace gridsift {
namespace {

using kernels::is_digit;
using scanners::kExponentCap;

// Far beyond any exponent the readers tell apart, and far from overflowing
// when an adjustment is added.
constexpr long long kAdjustmentCap = 4 * kExponentCap;

long long capped(std::uint64_t count) {
  return static_cast<long long>(std::min<std::uint64_t>(count, kAdjustmentCap));
}

}  // namespace

std::uint64_t value_length_in_line(const ParseError& error, const ReducedValueLengths& lengths) {
  const std::uint64_t span = error.value_end - error.value_begin;
  if (lengths.strict) {
    // A strict failure quotes a whole field, or nothing.
    if (span == 0) return 0;
    if (error.code == ParseErrorCode::fifth_field) return lengths.fifth_length;
    return lengths.field[static_cast<int>(error.field)];
  }
  if (span < kMaxValueText || error.code == ParseErrorCode::empty_line ||
      error.code == ParseErrorCode::fifth_field) {
    return span;
  }
  const std::uint64_t number = lengths.field[static_cast<int>(error.field)];
  return error.code == ParseErrorCode::glued_text ? number + lengths.glued : number;
}

void restore_loose_lengths(LooseLine& loose, const ReducedValueLengths& lengths) {
  const int before = loose.before_field;
  loose.before_length = lengths.field[before];
  if (before == 3) {
    loose.after_length = 0;
    loose.text_length = loose.before_length + lengths.rest;
    return;
  }
  // The separator, the white space after it, and the value after it.
  loose.after_length = lengths.field[before + 1];
  loose.text_length = loose.before_length + 1 + lengths.blanks[before + 1] + loose.after_length;
}

LineReducer::LineReducer(LineGrammar grammar)
    : strict_(grammar == LineGrammar::strict), plain_(grammar == LineGrammar::plain) {
  line_.reserve(kMaxReducedLine);
  lengths_.strict = strict_;
}

void LineReducer::feed_strict(const char* data, std::size_t size) {
  for (std::size_t i = 0; i < size; ++i) {
    if (blank_run_ >= kMaxValueText && strict_field_ < 0 && strict_at_ != Strict::fifth &&
        is_space(data[i])) {
      // A long line is mostly a long run of white space, which is passed
      // over: the first characters of a run did whatever the run does.
      while (i < size && is_space(data[i])) ++i;
      if (i == size) return;
    }
    if (strict_field_ >= 0 && state_ == State::tail && tail_kept_ >= kMaxValueText) {
      // White space inside a field, past the characters kept of it, only
      // counts until the character that stands for what follows it.
      const std::size_t from = i;
      while (i < size && is_space(data[i]) && !ends_field(data[i])) ++i;
      field_seen_ += i - from;
      if (i == size) return;
    }
    if (strict_field_ >= 0) {
      const std::size_t digits = pass_dropped_digits(data + i, size - i);
      field_seen_ += digits;
      if (digits > 0) lengths_.field[strict_field_] = field_seen_;
      i += digits;
      if (i == size) return;
    }
    if (strict_field_ >= 0 && field_cut()) {
      // The rest of a field known to fail only counts, up to its separator.
      // Its length runs to its last character that is no white space.
      const std::size_t from = i;
      std::uint64_t& length = lengths_.field[strict_field_];
      for (; i < size && !ends_field(data[i]); ++i) {
        if (is_space(data[i])) continue;
        length = field_seen_ + (i - from) + 1;
        if (counted_out(length)) {
          length = kCountedValueLength;
          return;
        }
      }
      field_seen_ += i - from;
      if (i == size) return;
    }
    if (!take_strict(data[i])) {
      // Every strict line that is complete before its end fails.
      fail();
      return;
    }
  }
}

std::size_t LineReducer::pass_dropped_digits(const char* data, std::size_t size) {
  // As take_mantissa() takes them one by one.
  if (verbatim() || (state_ != State::whole && state_ != State::fraction)) return 0;
  std::size_t n = 0;
  if (significant_ == 0) {
    while (n < size && data[n] == '0') ++n;
    if (state_ == State::fraction) zeros_dropped_ += n;
  } else if (significant_ >= kReducedMantissaDigits) {
    bool nonzero = false;
    while (n < size && is_digit(data[n])) {
      nonzero = nonzero || data[n] != '0';
      ++n;
    }
    significant_ += n;
    nonzero_dropped_ = nonzero_dropped_ || nonzero;
    if (state_ == State::whole) whole_dropped_ += n;
  }
  if (n > 0) has_digits_ = true;
  number_chars_ += n;
  return n;
}

bool LineReducer::ends_field(char c) const {
  const bool space = is_space(c);
  return strict_field_ == 0  ? space || c == ',' || c == ';'
         : separator_ == ' ' ? space
                             : c == separator_;
}

bool LineReducer::take_strict(char c) {
  const bool space = is_space(c);
  // Past the fourth field only a fifth matters: white space there lies in
  // no value a message quotes.
  if (space && settled_ && strict_at_ != Strict::fifth) return true;
  if (strict_field_ >= 0) {
    if (!ends_field(c)) {
      take_field_char(c);
      return true;
    }
    if (!end_field()) return false;
  }
  // Where one of the first four fields starts, as parse_strict_line finds them.
  int starts = -1;
  if (!space) {
    const bool separates = c == ',' || c == ';';
    if (strict_at_ == Strict::lead && !separates) starts = 0;
    if (strict_at_ == Strict::after_column && !separates) starts = 1;
    if (strict_at_ == Strict::fields && separator_ == ' ' && !in_field_ && separators_ < 4) {
      starts = separators_;
    }
    if (strict_at_ == Strict::fields && separator_ != ' ' && awaiting_field_) {
      if (c != separator_) starts = separators_;
      awaiting_field_ = false;
    }
  }
  // The white space between fields: a run's first characters.
  const auto keep = [&] {
    if (space) {
      if (blank_run_++ >= kMaxValueText) return;
    } else {
      blank_run_ = 0;
    }
    emit(c);
  };
  switch (strict_at_) {
    case Strict::lead:
      if (space) break;
      strict_at_ = Strict::column;
      [[fallthrough]];
    case Strict::column:
      if (space) {
        strict_at_ = Strict::after_column;
      } else if (c == ',' || c == ';') {
        separator_ = c;
        separators_ = 1;
        awaiting_field_ = true;
        strict_at_ = Strict::fields;
      }
      break;
    case Strict::after_column:
      if (space) break;
      strict_at_ = Strict::fields;
      if (c == ',' || c == ';') {
        separator_ = c;
        separators_ = 1;
        awaiting_field_ = true;
      } else {
        separators_ = 2;  // the row starts here
        in_field_ = true;
      }
      break;
    case Strict::fields:
      if (separator_ != ' ') {
        if (c == separator_ && ++separators_ == 4) {
          strict_at_ = Strict::fifth_lead;
          keep();
          settled_ = true;
          return true;
        }
        if (c == separator_) awaiting_field_ = true;
        break;
      }
      if (space) {
        if (in_field_ && separators_ == 4) {
          in_field_ = false;
          keep();
          settled_ = true;
          return true;
        }
        in_field_ = false;
      } else if (!in_field_) {
        in_field_ = true;
        if (++separators_ == 5) return start_fifth(c);
      }
      break;
    case Strict::fifth_lead:
      if (space) break;
      return start_fifth(c);
    case Strict::fifth:
      // The field ends at white space, or runs to the next separator with
      // the white space before it left out.
      if (separator_ == ' ' ? space : c == separator_) return false;
      if (!space) lengths_.fifth_length = fifth_length_seen_ + 1;
      ++fifth_length_seen_;
      if (fifth_kept_ < kMaxValueText || (fifth_kept_ == kMaxValueText && !space)) {
        ++fifth_kept_;
        emit(c);
      }
      if (lengths_.fifth_length >= kCountedValueLength) {
        lengths_.fifth_length = kCountedValueLength;
        return false;
      }
      return true;
  }
  if (starts < 0) {
    keep();
    return true;
  }
  strict_field_ = starts;
  field_ = starts;
  field_seen_ = 0;
  tail_kept_ = 0;
  field_fails_ = false;
  blank_run_ = 0;
  take_field_char(c);
  return true;
}

void LineReducer::take_field_char(char c) {
  ++field_seen_;
  if (!is_space(c)) lengths_.field[strict_field_] = field_seen_;
  if (field_seen_ == 1) return start_number(c);
  if (!field_cut()) take(c);
}

void LineReducer::take_tail(char c) {
  // The field is no number; a message quotes its first kMaxValueText
  // characters. Past them, white space may still be the white space before
  // a separator, no part of the field: the first character after it that
  // is not stands for the rest.
  const bool space = is_space(c);
  if (tail_kept_ < kMaxValueText || (!space && is_space(line_.back()))) {
    emit(c);
    ++tail_kept_;
  }
  if (!space) field_fails_ = true;
}

bool LineReducer::end_field() {
  // The number ends with the field, as in finish().
  if (state_ == State::exponent_mark || state_ == State::exponent_sign) {
    const bool sign = state_ == State::exponent_sign;
    finish_real();
    after_number(exponent_text_[0]);
    if (sign) take(exponent_text_[1]);
  } else if ((state_ == State::whole || state_ == State::fraction || state_ == State::exponent) &&
             has_digits_) {
    finish_real();
  }
  strict_field_ = -1;
  state_ = State::field_start;
  return has_digits_ && !field_fails_;
}

bool LineReducer::start_fifth(char c) {
  GRIDSIFT_ASSERT(settled_);
  strict_at_ = Strict::fifth;
  lengths_.fifth = true;
  if (separator_ != ' ' && c == separator_) {
    emit(c);  // an empty fifth field
    return false;
  }
  return take_strict(c);
}

bool LineReducer::counted_out(std::uint64_t length) {
  if (length < kCountedValueLength) return false;
  fail();
  return true;
}

void LineReducer::emit(char c) {
  GRIDSIFT_ASSERT(line_.size() < kMaxReducedLine);
  line_.push_back(c);
}

void LineReducer::feed(const char* data, std::size_t size) {
  if (strict_) {
    if (state_ != State::done) feed_strict(data, size);
    return;
  }
  const std::uint64_t first = fed_;
  fed_ += size;
  for (std::size_t i = 0; i < size; ++i) {
    if (state_ == State::done) {
      fed_ = first + i;  // the rest is not the line's as far as it matters
      return;
    }
    if (state_ == State::field_start && lengths_.blanks[field_] >= kMaxValueText && !pending_cr_) {
      // A long line is mostly a long run of spaces.
      const std::size_t from = i;
      while (i < size && data[i] == ' ') ++i;
      lengths_.blanks[field_] += i - from;
      if (i == size) return;
    }
    const char c = data[i];
    // A CR is part of the line unless the line ends right after it.
    if (pending_cr_) {
      pending_cr_ = false;
      take_at('\r', first + i - 1);
    }
    if (c == '\r') {
      pending_cr_ = true;
    } else {
      take_at(c, first + i);
    }
  }
}

void LineReducer::take_at(char c, std::uint64_t position) {
  position_ = position;
  take(c);
  // The glued text started at or before this character (an 'e' and a sign
  // that turned out to open no exponent are taken again after the number).
  if (!glued_open_) return;
  std::uint64_t end = position + 1;
  if (is_plain_separator(c)) {
    end = position;
  } else if (glued_number_ + (end - glued_start_) < kCountedValueLength) {
    return;
  }
  // Its end, or as far as a failing value is counted; in the plain grammar
  // the line fails there.
  lengths_.glued = end - glued_start_;
  glued_open_ = false;
  if (plain_) fail();
}

void LineReducer::take(char c) {
  switch (state_) {
    case State::field_start:
      if (is_space(c)) {
        if (lengths_.blanks[field_] < kMaxValueText) emit(c);
        ++lengths_.blanks[field_];
      } else {
        start_number(c);
      }
      return;
    case State::whole:
    case State::fraction:
      return take_mantissa(c);
    case State::exponent_mark:
      if (is_digit(c)) {
        begin_exponent();
        return take_exponent(c);
      }
      if (c == '+' || c == '-') {
        exponent_text_[1] = c;
        state_ = State::exponent_sign;
        return;
      }
      // No exponent: the 'e' is the character after the number.
      finish_real();
      after_number(exponent_text_[0]);
      return take(c);
    case State::exponent_sign:
      if (is_digit(c)) {
        begin_exponent();
        return take_exponent(c);
      }
      finish_real();
      after_number(exponent_text_[0]);
      take(exponent_text_[1]);
      return take(c);
    case State::exponent:
      return take_exponent(c);
    case State::not_a_number:
      return not_a_number(c);
    case State::rest:
      return take_rest(c);
    case State::tail:
      return take_tail(c);
    case State::done:
      return;
  }
}

void LineReducer::start_number(char c) {
  number_chars_ = 0;
  has_digits_ = false;
  significant_ = 0;
  whole_dropped_ = 0;
  zeros_dropped_ = 0;
  nonzero_dropped_ = false;
  exponent_kept_ = false;
  exponent_negative_ = false;
  exponent_digits_ = 0;
  exponent_significant_ = 0;
  exponent_value_ = 0;
  // A character taken again (see take_at) starts no number before the
  // glued text is found, which is all its start is needed for.
  number_start_ = position_;
  state_ = State::whole;
  if (c == '+' || c == '-') {
    emit(c);
    ++number_chars_;
    return;
  }
  take(c);
}

void LineReducer::take_mantissa(char c) {
  if (is_digit(c)) {
    const bool significant = c != '0' || significant_ > 0;
    if (verbatim() || (significant && significant_ < kReducedMantissaDigits)) {
      emit(c);
    } else if (!significant) {
      // A leading zero: one before the point changes nothing, one after it
      // moves the first significant digit down a place.
      if (state_ == State::fraction) ++zeros_dropped_;
    } else {
      nonzero_dropped_ = nonzero_dropped_ || c != '0';
      if (state_ == State::whole) ++whole_dropped_;
    }
    if (significant) ++significant_;
    has_digits_ = true;
    ++number_chars_;
    return;
  }
  // A position (the first two fields) takes the full stop alone: a comma
  // after it separates.
  if (state_ == State::whole && (c == '.' || (c == ',' && field_ >= 2))) {
    // Once digits before the point were dropped, the digit that stands for
    // them and everything after stands before the exponent: no point.
    if (verbatim() || whole_dropped_ == 0) emit(c);
    state_ = State::fraction;
    ++number_chars_;
    return;
  }
  if (!has_digits_) return not_a_number(c);
  if (c == 'e' || c == 'E') {
    exponent_text_[0] = c;
    state_ = State::exponent_mark;
    return;
  }
  finish_real();
  after_number(c);
}

void LineReducer::begin_exponent() {
  // The mantissa was kept whole if the exponent starts among the characters
  // kept as they are; then so is the exponent's text.
  exponent_kept_ = verbatim();
  const bool signed_exponent = state_ == State::exponent_sign;
  if (exponent_kept_) {
    emit(exponent_text_[0]);
    if (signed_exponent) emit(exponent_text_[1]);
  }
  exponent_negative_ = signed_exponent && exponent_text_[1] == '-';
  number_chars_ += signed_exponent ? 2 : 1;
  state_ = State::exponent;
}

void LineReducer::take_exponent(char c) {
  if (!is_digit(c)) {
    finish_real();
    return after_number(c);
  }
  const bool significant = c != '0' || exponent_significant_ > 0;
  if (exponent_kept_ && (verbatim() || exponent_digits_ == 0 ||
                         (significant && exponent_significant_ < kReducedExponentDigits))) {
    emit(c);
  }
  if (exponent_value_ < kExponentCap) exponent_value_ = exponent_value_ * 10 + (c - '0');
  if (significant) ++exponent_significant_;
  ++exponent_digits_;
  ++number_chars_;
}

void LineReducer::finish_real() {
  long long adjustment = -capped(zeros_dropped_);
  if (whole_dropped_ > 0) {
    emit(nonzero_dropped_ ? '1' : '0');
    adjustment += capped(whole_dropped_ - 1);
  } else if (nonzero_dropped_) {
    emit('1');
  }
  if (exponent_kept_) {
    GRIDSIFT_ASSERT(adjustment == 0);
    return;
  }
  const long long exponent = (exponent_negative_ ? -exponent_value_ : exponent_value_) + adjustment;
  // An exponent, even 0, closes the number where the line's own closed: after
  // an exponent, or after digits whose point went, a point or an 'e' and
  // digits that follow would otherwise go on with the reduced number.
  if (exponent == 0 && exponent_digits_ == 0 && whole_dropped_ == 0) return;
  emit('e');
  const std::string digits = std::to_string(exponent);
  for (const char d : digits) emit(d);
}

void LineReducer::not_a_number(char c) {
  if (strict_) {
    state_ = State::tail;
    return take_tail(c);
  }
  // What the failure shows: the characters up to white space, at most
  // kMaxValueText of them; the number's sign or point are among them. The
  // rest are counted for the value's length.
  if (state_ != State::not_a_number) {
    state_ = State::not_a_number;
    value_chars_ = number_chars_;
  }
  if (is_space(c)) {
    end_value(value_chars_);
    fail();
    return;
  }
  if (value_chars_ < kMaxValueText) emit(c);
  if (counted_out(++value_chars_)) end_value(value_chars_);
}

void LineReducer::after_number(char c) {
  if (strict_) {
    state_ = State::tail;
    return take_tail(c);
  }
  end_value(number_chars_);
  if (!glued_found_ && !is_plain_separator(c)) {
    // The first loose separator, right after the number.
    glued_found_ = true;
    glued_open_ = true;
    glued_start_ = number_start_ + number_chars_;
    glued_number_ = number_chars_;
  }
  if (field_ == 3) {
    state_ = State::rest;
    return take_rest(c);
  }
  // Dropped unexamined by the readers; but a CR that ended the reduced line
  // would be taken for the line end's and not be there to drop.
  emit(c == '\r' ? ' ' : c);
  ++field_;
  state_ = State::field_start;
}

void LineReducer::take_rest(char c) {
  // The readers ignore it; the warning of a loose separator right after the
  // fourth number quotes it.
  if (is_plain_separator(c)) {
    state_ = State::done;
    return;
  }
  if (lengths_.rest < kMaxValueText) emit(c);
  ++lengths_.rest;
}

const std::string& LineReducer::finish() {
  if (strict_) {
    if (strict_field_ >= 0) end_field();
    state_ = State::done;
    return line_;
  }
  // A CR at the line's end is no part of it.
  const std::uint64_t line_end = fed_ - (pending_cr_ ? 1 : 0);
  pending_cr_ = false;
  if (state_ == State::exponent_mark || state_ == State::exponent_sign) {
    const bool sign = state_ == State::exponent_sign;
    finish_real();
    after_number(exponent_text_[0]);
    if (sign) take(exponent_text_[1]);
  }
  if ((state_ == State::whole || state_ == State::fraction || state_ == State::exponent) &&
      has_digits_) {
    finish_real();
  }
  // A blank CR that ends the reduced line would be taken for the line end's;
  // no message shows the blanks at the line's end.
  if (!line_.empty() && line_.back() == '\r') line_.back() = ' ';
  if (state_ == State::not_a_number) {
    end_value(value_chars_);
  } else if (state_ != State::field_start && state_ != State::done && state_ != State::rest) {
    end_value(number_chars_);
  }
  // The line's end ends the glued text too.
  if (glued_open_) lengths_.glued = line_end - glued_start_;
  glued_open_ = false;
  state_ = State::done;
  return line_;
}

}  // namespace gridsift
