#include "convert/recordnames.h"

#include <array>
#include <cstddef>

namespace {

// Takes a name and a suffix in lower case; true when the name ends in it in
// any case (only A to Z fold: names are bytes, not text of a locale).
bool endsin(std::string_view name, std::string_view suffix) {
  if (name.size() < suffix.size()) return false;
  const std::string_view tail = name.substr(name.size() - suffix.size());
  for (std::size_t k = 0; k < suffix.size(); ++k) {
    const auto c = static_cast<unsigned char>(tail[k]);
    const auto lower = static_cast<unsigned char>(c - 'A') < 26 ? c + ('a' - 'A') : c;
    if (lower != static_cast<unsigned char>(suffix[k])) return false;
  }
  return true;
}

struct archivesuffix {
  std::string_view suffix;
  archiveformat format;
};

// The archives' suffixes, each before any it ends in (.tar.gz before .tar).
constexpr std::array<archivesuffix, 12> archivesuffixes = {{
    {".tar.gz", archiveformat::compressedtar},
    {".tar.bz2", archiveformat::compressedtar},
    {".tar.xz", archiveformat::compressedtar},
    {".tar.zst", archiveformat::compressedtar},
    {".tar", archiveformat::tar},
    {".tgz", archiveformat::compressedtar},
    {".tbz2", archiveformat::compressedtar},
    {".tbz", archiveformat::compressedtar},
    {".txz", archiveformat::compressedtar},
    {".tzst", archiveformat::compressedtar},
    {".zip", archiveformat::zip},
    {".7z", archiveformat::sevenzip},
}};

// Takes a file name; gives the archive suffix it ends in, or none.
const archivesuffix* archivesuffixof(std::string_view name) {
  for (const archivesuffix& known : archivesuffixes)
    if (endsin(name, known.suffix)) return &known;
  return nullptr;
}

}  // namespace

bool issgf(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  return dot != std::string_view::npos && name.size() - dot == 4 &&
         endsin(name.substr(dot), ".sgf");
}

bool iscsvname(std::string_view name) { return endsin(name, ".csv"); }

bool isrecordname(std::string_view name) {
  // NAME.sgfs is NAME.sgf followed by an s.
  return issgf(name) || (endsin(name, "s") && issgf(name.substr(0, name.size() - 1)));
}

std::string_view getarchivefolder(std::string_view name) {
  const archivesuffix* suffix = archivesuffixof(name);
  if (suffix == nullptr) return {};
  const std::string_view folder = name.substr(0, name.size() - suffix->suffix.size());
  const std::size_t slash = folder.rfind('/');
  const std::string_view last = slash == std::string_view::npos ? folder : folder.substr(slash + 1);
  if (last.empty() || last == "." || last == "..") return {};
  return folder;
}

archiveformat getarchiveformat(std::string_view name) {
  const archivesuffix* suffix = archivesuffixof(name);
  return suffix == nullptr ? archiveformat::none : suffix->format;
}

std::string_view getcompressedrecord(std::string_view name) {
  static constexpr std::array<std::string_view, 4> compressions = {".gz", ".bz2", ".xz", ".zst"};
  for (const std::string_view compression : compressions) {
    if (!endsin(name, compression)) continue;
    const std::string_view record = name.substr(0, name.size() - compression.size());
    return isrecordname(record) ? record : std::string_view();
  }
  return {};
}
