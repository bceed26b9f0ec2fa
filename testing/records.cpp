#include "testing/records.h"

#include "convert/convertrecord.h"
#include "testing/loadmemory.h"
#include "testing/testtext.h"

std::string expectedcsv(const std::string& record) {
  const loadedrecord loaded = loadmemory(bytesof(record));
  std::string out;
  return convertrecord({loaded.text.get(), loaded.length}, out) == outcome::converted ? out : "";
}

std::set<std::string> names(const std::filesystem::path& dir) {
  std::set<std::string> found;
  for (const auto& e : std::filesystem::directory_iterator(dir)) found.insert(e.path().filename());
  return found;
}
