#pragma once

// Takes an input path; converts that record into the .csv file beside it, or
// refuses it with a message. Every buffer and file it acquires is released
// before it returns; a refused record leaves any earlier output untouched.
void processfile(const char* path);
