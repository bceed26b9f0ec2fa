// The progress line on a terminal: one line rewritten in place.
#pragma once

#include <cstddef>
#include <string_view>

struct terminalline {
  int fd = 2;
  bool shown = false;     // a line stands on the terminal
  std::size_t width = 0;  // how many bytes it has
};

// Takes the terminal line's state and a text; replaces whatever line stands
// there with the text, padding with blanks over a longer earlier one. Gives 0
// or the errno of the write.
int drawprogress(terminalline& line, std::string_view text);

// Takes the terminal line's state; blanks the line and puts the cursor at its
// start, so that a message or the summary takes its place. Gives 0 or the
// errno of the write.
int clearprogress(terminalline& line);
