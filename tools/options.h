// The command lines of the tools, read one way for every subcommand, in the
// GNU forms:
//   -o FILE, -oFILE             a short option with its value, apart or attached
//   --output FILE, --output=FILE a long option with its value
//   -q, --quiet                 a flag; short flags may be grouped (-qh)
//   --                          the end of the options: every later word is
//                               an operand, even one that starts with '-'
//   -                           an operand (standard input or output)
// An option that takes a value takes the next word whatever it is, so that
// "-o -" is standard output. Options and operands may come in any order.
#pragma once

#include <stdexcept>
#include <string>
#include <vector>

namespace rawbmp::tool {

// A command line the tool cannot take. Shown as "PROGRAM: MESSAGE" and a
// pointer to --help; the status is kExitUsage.
class UsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Prints the error for the program ("rawbmp", "rawbmp-trace") and returns
// kExitUsage.
int ReportUsageError(const char* program, const UsageError& error);

// One option a command takes.
struct OptionSpec {
  int id;                  // what the command's switch sees
  char letter;             // the short form ('o' for -o), or 0
  const char* name;        // the long form without "--" ("output"), or nullptr
  const char* value;       // what the value is ("a file name"); nullptr for a flag
};

struct GivenOption {
  int id;
  std::string spelling;  // as given, without the value: "-o", "--output"
  std::string value;     // empty for a flag
  const OptionSpec* spec;

  // The error for a value the option does not take: "-W takes a positive
  // width, not 'abc'".
  UsageError BadValue() const;
};

struct CommandLine {
  std::vector<GivenOption> options;  // in the order given
  std::vector<std::string> operands;
};

// Reads argv[0..argc) (the words after the command's name). Throws UsageError
// for an unknown option, an option without its value ("-o needs a file
// name") and a value given to a flag ("--quiet=1").
CommandLine ParseCommandLine(int argc, char** argv, const std::vector<OptionSpec>& specs);

}  // namespace rawbmp::tool
