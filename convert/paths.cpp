/*
 * Joins and splits paths purely as text, without looking at the file system.
 */
#include "convert/paths.h"

std::string joinpath(std::string_view folder, std::string_view name) {
  std::string joined(folder);
  // After an empty folder a slash would make the name absolute.
  if (!joined.empty() && joined.back() != '/') joined += '/';
  joined += name;
  return joined;
}

pathparts splitpath(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return {"", ".", path};
  const std::string_view prefix = path.substr(0, slash + 1);
  // "a/b" gives "a/", "a" and "b"; for "/b" the folder stays "/", as cutting before the slash
  // would leave nothing.
  return {prefix, slash == 0 ? prefix : path.substr(0, slash), path.substr(slash + 1)};
}

std::string filename(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  // splitpath would give an empty name here.
  if (path == "/") return "/";
  return std::string(splitpath(path).name);
}

std::string lastcomponent(std::string_view start) {
  std::string last = filename(start);
  if (last == "." || last == ".." || last == "/") return "";
  return last;
}

std::string mirrorfolder(std::string_view into, std::string_view start) {
  const std::string last = lastcomponent(start);
  return last.empty() ? std::string(into) : joinpath(into, last);
}
