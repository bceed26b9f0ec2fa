/*
 * Turns gzip bytes pulled from a source into plain bytes, going from one member to the next within
 * a single read. A read loops over the state: at the start or between members it looks for the
 * next magic, inside one it refills the input buffer when that is empty and inflates. Failure and
 * the end are both lasting states, so later reads repeat the same answer. The checking function
 * drains such a stream into a scratch buffer and keeps only the verdict.
 */
#include "sources/gunzip.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string_view>
#include <utility>

gunzip::gunzip(bytereader source) : source_(std::move(source)) {}

gunzip::~gunzip() {
  if (open_) inflateEnd(&z_);
}

bool gunzip::fill() {
  if (!input_) input_ = std::make_unique<unsigned char[]>(room_);
  // The unread tail can overlap its new place, hence memmove. Callers refill with at most one byte
  // left, so the room asked for is never 0 and a 0 from the source means its end.
  if (z_.avail_in > 0 && z_.next_in != input_.get())
    std::memmove(input_.get(), z_.next_in, z_.avail_in);
  z_.next_in = input_.get();
  const std::ptrdiff_t got = source_(input_.get() + z_.avail_in, room_ - z_.avail_in);
  if (got < 0) {
    error_ = static_cast<int>(-got);
    state_ = state::failed;
    return false;
  }
  if (got == 0) sourceend_ = true;
  z_.avail_in += static_cast<uInt>(got);
  return true;
}

std::ptrdiff_t gunzip::fail(std::string reason) {
  reason_ = std::move(reason);
  error_ = EIO;
  state_ = state::failed;
  return -EIO;
}

std::ptrdiff_t gunzip::startmember() {
  // The magic of the next member, or the stream's end.
  while (z_.avail_in < 2 && !sourceend_)
    if (!fill()) return -error_;
  if (z_.avail_in == 0) {
    if (state_ == state::first) return fail("unexpected end of file");
    return 1;
  }
  if (z_.next_in[0] == 0x1f && (z_.avail_in < 2 || z_.next_in[1] == 0x8b)) {
    if (z_.avail_in < 2) return fail("unexpected end of file");
    // 15 is the largest window, and 16 more makes zlib take only the gzip wrapping and check its
    // trailer.
    const int started = open_ ? inflateReset(&z_) : inflateInit2(&z_, 15 + 16);
    if (started != Z_OK) return started == Z_MEM_ERROR ? -ENOMEM : fail("zlib: cannot start");
    open_ = true;
    state_ = state::inside;
    return 0;
  }
  if (state_ == state::first) return fail("not in gzip format");
  // After a member, gzip passes over zeros to the end (a tape's padding);
  // any other byte is garbage, which gzip only warns of: here nothing
  // after it can be known to be whole.
  for (;;) {
    for (; z_.avail_in > 0; --z_.avail_in, ++z_.next_in)
      if (*z_.next_in != 0) return fail("trailing garbage");
    if (sourceend_) return 1;
    if (!fill()) return -error_;
  }
}

std::ptrdiff_t gunzip::read(unsigned char* into, std::size_t room) {
  z_.next_out = into;
  z_.avail_out = static_cast<uInt>(std::min<std::size_t>(room, uInt{1} << 30));
  const uInt asked = z_.avail_out;
  for (;;) {
    // Counts across members: with 100 asked and a first member of 40 bytes, the second continues
    // at byte 40.
    const auto given = static_cast<std::ptrdiff_t>(asked - z_.avail_out);
    switch (state_) {
      case state::failed: return -error_;
      case state::ended: return given;
      case state::first:
      case state::between: {
        const std::ptrdiff_t next = startmember();
        if (next < 0) return next;
        if (next == 1) state_ = state::ended;
        continue;
      }
      case state::inside: break;
    }
    // A full buffer returns before the trailer may have been checked, so only a later 0 vouches
    // for the data. The room must be above 0, or this 0 looks like the end.
    if (z_.avail_out == 0) return given;
    if (z_.avail_in == 0) {
      if (sourceend_) return fail("unexpected end of file");
      if (!fill()) return -error_;
      continue;
    }
    const int inflated = inflate(&z_, Z_NO_FLUSH);
    if (inflated == Z_STREAM_END) {
      state_ = state::between;
    } else if (inflated == Z_MEM_ERROR) {
      error_ = ENOMEM;
      state_ = state::failed;
    } else if (inflated == Z_DATA_ERROR) {
      const std::string_view said = z_.msg != nullptr ? z_.msg : "invalid compressed data";
      return fail(said == "incorrect data check"     ? "crc error"
                  : said == "incorrect length check" ? "length error"
                                                     : std::string(said));
    } else if (inflated != Z_OK && inflated != Z_BUF_ERROR) {
      return fail("invalid compressed data");
    }
  }
}

std::string checkgzip(bytereader source) {
  gunzip stream(std::move(source));
  const auto scratch = std::make_unique<unsigned char[]>(std::size_t{64} << 10);
  for (;;) {
    const std::ptrdiff_t got = stream.read(scratch.get(), std::size_t{64} << 10);
    if (got == 0) return {};
    if (got < 0)
      return stream.reason().empty() ? std::strerror(static_cast<int>(-got)) : stream.reason();
  }
}
