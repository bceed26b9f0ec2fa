#pragma once

#include <string>

// Takes an output string and a point's two coordinate bytes; appends the point
// line: each byte's code in unsigned decimal, then CR LF ("6868\r\n" for DD).
void appendpointline(std::string& out, unsigned char first, unsigned char second);
