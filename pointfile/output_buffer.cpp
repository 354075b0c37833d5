#include "pointfile/output_buffer.h"

#include <cstring>

namespace gridsift {

OutputBuffer::OutputBuffer(std::streambuf* sink, std::size_t size)
    : sink_(sink), buffer_(new char[size > 0 ? size : 1]), size_(size > 0 ? size : 1) {
  setp(buffer_.get(), buffer_.get() + size_);
}

OutputBuffer::~OutputBuffer() {
  drain();
}

std::streamsize OutputBuffer::xsputn(const char* text, std::streamsize count) {
  if (count <= epptr() - pptr()) {
    std::memcpy(pptr(), text, static_cast<std::size_t>(count));
    pbump(static_cast<int>(count));
    return count;
  }
  if (!drain()) return 0;
  if (count <= epptr() - pptr()) return xsputn(text, count);
  return sink_ == nullptr ? 0 : sink_->sputn(text, count);  // larger than the whole buffer
}

OutputBuffer::int_type OutputBuffer::overflow(int_type c) {
  if (!drain()) return traits_type::eof();
  if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
  *pptr() = traits_type::to_char_type(c);
  pbump(1);
  return c;
}

int OutputBuffer::sync() {
  if (!drain()) return -1;
  return sink_ == nullptr || sink_->pubsync() == 0 ? 0 : -1;
}

bool OutputBuffer::drain() {
  const std::streamsize pending = pptr() - pbase();
  if (pending == 0) return true;
  const bool complete = sink_ != nullptr && sink_->sputn(pbase(), pending) == pending;
  setp(buffer_.get(), buffer_.get() + size_);
  return complete;
}

}  // namespace gridsift
