// The standard streams made safe to write: a descriptor 0, 1 or 2 that the
// caller left closed would otherwise be the next file opened, and messages
// meant for the stream would land in it.
#pragma once

// Takes nothing; opens /dev/null on each of descriptors 0, 1 and 2 that is
// closed, as the first thing a program does. Gives 0, or the errno of the
// open that failed.
int openstandard();
