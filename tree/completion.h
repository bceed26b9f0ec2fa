// The bash completion script of sgfnum-tree, made from its table of options
// when the program is built, so that it never runs the program.
#pragma once

#include <string>

// Takes nothing; gives the script: a function for complete -F that completes
// the option names of the table, a folder after an option whose value is a
// folder, a file after one whose value is a file, nothing after the other
// options with a value, and paths elsewhere. It uses only bash's own
// complete, compgen and compopt.
std::string completionscript();
