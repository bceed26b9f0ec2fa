// Support for tests: a few small records with the exact files they convert
// to, what the library makes of any record, and the names in a folder.
#pragma once

#include <filesystem>
#include <map>
#include <set>
#include <string>

// A 19-line game that ends with a pass, and its output file.
inline const std::string good = "(;GM[1]SZ[19];B[pd];W[dp];B[])";
inline const std::string goodcsv = "4\r\n3\r\n5\r\n6\r\n7\r\n0\r\n8068\r\n6880\r\n0";
// A 9-line game with a Black setup stone in which White moves first.
inline const std::string other = "(;SZ[9]AB[cc];W[ee])";
inline const std::string othercsv = "4\r\n1\r\n5\r\n6767\r\n6\r\n7\r\n1\r\n6969";

// Takes a record's bytes; gives the output file the converter must write for
// them, or "" when it must refuse them, as the library computes it.
std::string expectedcsv(const std::string& record);

// Takes a folder; gives the names of its entries.
std::set<std::string> names(const std::filesystem::path& dir);

// Takes a folder; gives every entry below it, links not followed: a regular
// file as its bytes, a link as "-> target", a folder as "<folder>", anything
// else as "<other>".
std::map<std::string, std::string> listtree(const std::filesystem::path& root);
