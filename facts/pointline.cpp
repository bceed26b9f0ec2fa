#include "facts/pointline.h"

namespace {

// Takes a place and a byte; writes its code in unsigned decimal there and
// gives the number of digits (1 to 3).
std::size_t putcode(char* at, unsigned char c) {
  std::size_t n = 0;
  if (c >= 100) at[n++] = static_cast<char>('0' + c / 100);
  if (c >= 10) at[n++] = static_cast<char>('0' + c / 10 % 10);
  at[n++] = static_cast<char>('0' + c % 10);
  return n;
}

}  // namespace

std::size_t putoddpointline(char* at, unsigned char first, unsigned char second) {
  std::size_t n = putcode(at, first);
  n += putcode(at + n, second);
  at[n++] = '\r';
  at[n++] = '\n';
  return n;
}

void appendpointline(std::string& out, unsigned char first, unsigned char second) {
  char line[maxpointline];
  out.append(line, putpointline(line, first, second));
}
