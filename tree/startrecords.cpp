/*
 * Keeps the start paths that an output could stand over, tested by name and then by file type, as
 * a sorted set of file identities.
 */
#include "tree/startrecords.h"

#include <sys/stat.h>

#include <algorithm>

#include "convert/paths.h"

std::vector<recordid> getstartrecords(const std::vector<std::string>& starts) {
  std::vector<recordid> records;
  for (const std::string& start : starts) {
    const std::string name = filename(start);
    // Setting bit 0x20 folds case: 'C' (0x43) becomes 'c' (0x63).
    const bool csv = name.size() >= 4 && name[name.size() - 4] == '.' &&
                     (name[name.size() - 3] | 0x20) == 'c' &&
                     (name[name.size() - 2] | 0x20) == 's' && (name[name.size() - 1] | 0x20) == 'v';
    struct stat info {};
    if (!csv && (lstat(start.c_str(), &info) != 0 || !S_ISLNK(info.st_mode))) continue;
    // Here links are followed, so r.sgf -> x.csv yields the identity of x.csv; a dangling link or
    // a folder is passed over.
    if (stat(start.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) continue;
    records.push_back({info.st_dev, info.st_ino, 0});
  }
  std::sort(records.begin(), records.end());
  records.erase(std::unique(records.begin(), records.end()), records.end());
  return records;
}
