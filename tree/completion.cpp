/*
 * Builds the script as one string, joining fixed bash text with parts made from optiontable(). One
 * pass over the table gathers every spelling for the word list and sorts the options that take a
 * value by what completes it. Each of these groups that is not empty then becomes one arm of a
 * bash case on the previous word. The pieces are valid bash only in the order they are appended,
 * as the function begun in opening is ended in closing.
 */
#include "tree/completion.h"

#include "tree/options.h"

namespace {

// Ends inside _sgfnum_tree, after its first locals, so that the generated "local options=" line
// falls within the function.
constexpr std::string_view opening =
    R"(# Bash completion for sgfnum-tree, made from its table of options when it was
# built. It stands alone: bash's complete, compgen and compopt only.

# Takes compgen's action (-d or -f), the word to complete and what to put
# before each answer; sets COMPREPLY to the names that complete it.
_sgfnum_tree_names() {
  local name
  COMPREPLY=()
  while IFS= read -r name; do
    COMPREPLY+=("$3$name")
  done < <(compgen "$1" -- "$2")
  compopt -o filenames 2> /dev/null || true
}

_sgfnum_tree() {
  local cur=${COMP_WORDS[COMP_CWORD]} prev='' before='' k
)";

// Leaves the option in prev and its partial value in cur. With '=' a word break, --into=ab arrives
// as three words and prev is taken from two back; unsplit, before becomes "--into=", which the
// answers must repeat.
constexpr std::string_view middle =
    R"(  if ((COMP_CWORD > 0)); then prev=${COMP_WORDS[COMP_CWORD - 1]}; fi
  # OPTION=VALUE: split at '=' when COMP_WORDBREAKS holds it, else whole.
  if [[ $cur == = ]]; then
    cur=''
  elif [[ $prev == = ]] && ((COMP_CWORD > 1)); then
    prev=${COMP_WORDS[COMP_CWORD - 2]}
  elif [[ $cur == --*=* ]]; then
    prev=${cur%%=*}
    before=$prev=
    cur=${cur#*=}
  fi
  # After "--" every word is a path.
  for ((k = 1; k < COMP_CWORD; k++)); do
    if [[ ${COMP_WORDS[k]} == -- ]]; then
      _sgfnum_tree_names -f "$cur" ''
      return
    fi
  done
  case $prev in
)";

constexpr std::string_view closing = R"(  esac
  if [[ -z $before && $cur == -* ]]; then
    COMPREPLY=()
    while IFS= read -r k; do COMPREPLY+=("$k"); done < <(compgen -W "$options" -- "$cur")
    return
  fi
  _sgfnum_tree_names -f "$cur" ''
}

complete -F _sgfnum_tree sgfnum-tree
)";

// Takes the names of the options of one kind; gives the pattern of a case
// arm that matches them ("--into" or "-j|--jobs").
std::string pattern(const std::vector<std::string>& names) {
  std::string text;
  for (const std::string& name : names) text.append(text.empty() ? "" : "|").append(name);
  return text;
}

}  // namespace

std::string completionscript() {
  std::vector<std::string> all, folders, files, others;
  for (const optionspec& option : optiontable()) {
    std::vector<std::string> names{std::string(option.name)};
    // A short name of 0 means that the option has none.
    if (option.shortname != 0) names.push_back(std::string{'-', option.shortname});
    all.insert(all.end(), names.begin(), names.end());
    // An option without a value gets no arm, so the word after it completes as usual.
    if (option.argument.empty()) continue;
    auto& kind = option.completes == completion::folder ? folders
                 : option.completes == completion::file ? files
                                                        : others;
    kind.insert(kind.end(), names.begin(), names.end());
  }
  std::string script(opening);
  script.append("  local options='");
  // The last name is told by its value, so no earlier name may equal it.
  for (const std::string& name : all) script.append(name).append(name == all.back() ? "" : " ");
  script.append("'\n").append(middle);
  // A group with no options writes no arm, as bash rejects one with an empty pattern.
  if (!folders.empty())
    script.append("    ")
        .append(pattern(folders))
        .append(")\n")
        .append("      _sgfnum_tree_names -d \"$cur\" \"$before\"\n      return\n      ;;\n");
  if (!files.empty())
    script.append("    ")
        .append(pattern(files))
        .append(")\n")
        .append("      _sgfnum_tree_names -f \"$cur\" \"$before\"\n      return\n      ;;\n");
  if (!others.empty())
    script.append("    ")
        .append(pattern(others))
        .append(")\n")
        .append("      COMPREPLY=()\n      return\n      ;;\n");
  script.append(closing);
  return script;
}
