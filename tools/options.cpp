/*
 * Splits command-line words into options and operands according to a table of OptionSpec, and
 * reports misuse. ParseCommandLine keeps the options in the order given and throws UsageError at
 * the first word that does not fit; ReportUsageError prints such an error and returns the exit
 * status for it.
 */
#include "options.h"

#include <cstdio>

#include "command_line.h"

namespace rawbmp::tool {

int ReportUsageError(const char* program, const UsageError& error) {
  std::fprintf(stderr, "%s: %s\n(run '%s --help' for usage)\n", program, error.what(), program);
  return kExitUsage;
}

UsageError GivenOption::BadValue() const {
  return UsageError(spelling + " takes " + (spec->value != nullptr ? spec->value : "no value") + ", not '" +
                    value + "'");
}

namespace {

[[noreturn]] void NeedsValue(const std::string& spelling, const OptionSpec& spec) {
  throw UsageError(spelling + " needs " + spec.value);
}

}  // namespace

// Reading starts at argv[0], so the caller passes the arguments without the program name. Each
// option found points into specs, which must outlive the result.
CommandLine ParseCommandLine(int argc, char** argv, const std::vector<OptionSpec>& specs) {
  CommandLine line;
  bool optionsEnded = false;
  for (int i = 0; i < argc; ++i) {
    const std::string word = argv[i];
    // A lone "-" and an empty word are operands, as is everything after "--".
    if (optionsEnded || word.size() < 2 || word[0] != '-') {
      line.operands.push_back(word);
      continue;
    }
    if (word == "--") {
      optionsEnded = true;
      continue;
    }
    if (word[1] == '-') {
      const std::size_t equals = word.find('=');
      const std::string spelling = word.substr(0, equals);
      const OptionSpec* spec = nullptr;
      for (const OptionSpec& s : specs) {
        // The name must match in full, after the two dashes; abbreviations are unknown options.
        if (s.name != nullptr && spelling.compare(2, std::string::npos, s.name) == 0) spec = &s;
      }
      if (spec == nullptr) throw UsageError("unknown option '" + spelling + "'");
      GivenOption given{spec->id, spelling, "", spec};
      if (spec->value == nullptr) {
        if (equals != std::string::npos) throw UsageError(spelling + " takes no value");
      } else if (equals != std::string::npos) {
        // "--name=" gives an empty value, which still counts as given.
        given.value = word.substr(equals + 1);
      } else if (i + 1 < argc) {
        // The next word is taken whatever it looks like, even with a leading dash.
        given.value = argv[++i];
      } else {
        NeedsValue(spelling, *spec);
      }
      line.options.push_back(std::move(given));
      continue;
    }
    // A group of short options: flags, then at most one that takes a value,
    // the rest of the word or the next word.
    for (std::size_t at = 1; at < word.size(); ++at) {
      const std::string spelling = std::string("-") + word[at];
      const OptionSpec* spec = nullptr;
      for (const OptionSpec& s : specs) {
        if (s.letter != 0 && s.letter == word[at]) spec = &s;
      }
      if (spec == nullptr) {
        throw UsageError("unknown option '" + spelling + "'" +
                         (word.size() > 2 ? " (in '" + word + "')" : std::string()));
      }
      GivenOption given{spec->id, spelling, "", spec};
      if (spec->value != nullptr) {
        if (at + 1 < word.size()) {
          // If v is a flag and o takes a value, "-vofile" gives -v, then -o with "file".
          given.value = word.substr(at + 1);
        } else if (i + 1 < argc) {
          given.value = argv[++i];
        } else {
          NeedsValue(spelling, *spec);
        }
        line.options.push_back(std::move(given));
        break;
      }
      line.options.push_back(std::move(given));
    }
  }
  return line;
}

}  // namespace rawbmp::tool
