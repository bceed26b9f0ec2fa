#pragma once

#include <cstddef>
#include <memory>
#include <string>

// What became of one record.
enum conversion { converted, badboardsize, nofirstmove, badmovelist };

// Takes the loaded marked text (ownership: its buffer is reused by the
// stages and released before the move list is written) and its length with
// the marker; on success gives converted with the whole output file's bytes in
// output, else the reason of the refusal and an empty output. Prints nothing.
conversion convertrecord(std::unique_ptr<unsigned char[]> loaded, std::size_t length,
                         std::string& output);
