#include "facts/pointline.h"

namespace {

void appendcode(std::string& out, unsigned char c) {
  if (c >= 100) out += static_cast<char>('0' + c / 100);
  if (c >= 10) out += static_cast<char>('0' + c / 10 % 10);
  out += static_cast<char>('0' + c % 10);
}

}  // namespace

void appendpointline(std::string& out, unsigned char first, unsigned char second) {
  appendcode(out, first);
  appendcode(out, second);
  out += "\r\n";
}
