// gzip streams read through zlib as gzip -d reads them: members one after
// another, each one's CRC-32 and length checked, zeros after the last one
// passed over, anything else after it refused.
#pragma once

#include <zlib.h>

#include <cstddef>
#include <memory>
#include <string>

#include "convert/loadrecord.h"

// A gzip stream being decompressed, from its first byte.
class gunzip {
 public:
  // Takes what reads the compressed bytes, from the stream's first one.
  explicit gunzip(bytereader source);
  ~gunzip();
  gunzip(const gunzip&) = delete;
  gunzip& operator=(const gunzip&) = delete;

  // Takes a buffer and its room; gives how many decompressed bytes it put
  // there, 0 once the last member has ended and been checked, or an errno
  // negated: EIO for a stream that is not gzip or is damaged (reason says
  // how), ENOMEM, or the source's.
  std::ptrdiff_t read(unsigned char* into, std::size_t room);

  // Takes nothing; gives why the stream failed, in gzip's words where gzip
  // has them ("crc error", "length error", "unexpected end of file",
  // "trailing garbage"), else zlib's; "" when it has not.
  const std::string& reason() const { return reason_; }

 private:
  enum class state { first, inside, between, ended, failed };
  // Takes nothing; moves the bytes not yet taken to the front and reads
  // more after them. Gives false when the source failed.
  bool fill();
  // Takes the reason of a damaged stream; gives -EIO, the stream failed.
  std::ptrdiff_t fail(std::string reason);
  // Takes nothing, after a member or at the start; gives 0 when another
  // member begins, 1 at the stream's end, or an errno negated.
  std::ptrdiff_t startmember();

  bytereader source_;
  z_stream z_{};
  bool open_ = false;       // inflateInit2 succeeded
  bool sourceend_ = false;  // the source gave its last byte
  int error_ = 0;           // the errno of a failed stream
  state state_ = state::first;
  std::string reason_;
  static constexpr std::size_t room_ = std::size_t{64} << 10;
  std::unique_ptr<unsigned char[]> input_;
};

// Takes what reads a gzip stream's bytes; reads them to their end, checking
// every member; gives "" when all is well, else why not (see gunzip).
std::string checkgzip(bytereader source);
