/*
 * Turns each input's plan and the output options into output paths, then looks for clashes among
 * them all before anything is written. OutputFor fills an OutputNames with standard output, one
 * path, or a stem and extension; FramePath builds the path of a frame from that. CheckOutputs
 * takes the plans and these names in parallel, index by index, and returns the first clash it
 * finds as a message. MatchesNumbered must accept the names that FramePath makes, so the two have
 * to change together.
 */
#include "output_names.h"

#include <cinttypes>
#include <cstdio>
#include <map>
#include <utility>

#include "command_line.h"
#include "file_system.h"

namespace rawbmp::tool {

namespace {

std::string BaseName(const std::string& path) {
  const std::size_t slash = path.find_last_of(fs::kPathSeparators);
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Only a dot after the last separator starts an extension: "a.b/raw.bin" gives "a.b/raw", while
// "a.b/raw" stays whole.
std::string WithoutExtension(const std::string& path) {
  const std::size_t slash = path.find_last_of(fs::kPathSeparators);
  const std::size_t dot = path.find_last_of('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return path;
  return path.substr(0, dot);
}

// A path with its folder resolved, so that two spellings of one file compare
// equal (the file itself need not exist).
std::string NormalPath(const std::string& path) {
  const std::size_t slash = path.find_last_of(fs::kPathSeparators);
  // A bare name lies in the current folder. For "/a.bmp" the part before the slash is empty, so
  // the root is named outright.
  const std::string dir = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
  const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  std::string out;
  // A folder that cannot be resolved leaves the path as given, so it then matches only the same
  // spelling.
  if (!fs::ResolvedPath(dir, out)) return path;
  if (!fs::IsPathSeparator(out.back())) out += '/';
  return out + base;
}

// True for STEM_DIGITS.EXT with six digits or more, since %06 is a minimum width and frame 1000000
// has seven. With stem "a" and ".bmp", "a_000012.bmp" matches and "a_12.bmp" is too short. The
// length test comes first because the indexing and the suffix comparison below rely on it.
bool MatchesNumbered(const std::string& path, const std::string& stem, const std::string& ext) {
  if (path.size() < stem.size() + 1 + 6 + ext.size()) return false;
  if (path.compare(0, stem.size(), stem) != 0 || path[stem.size()] != '_') return false;
  if (path.compare(path.size() - ext.size(), ext.size(), ext) != 0) return false;
  for (std::size_t i = stem.size() + 1; i < path.size() - ext.size(); ++i) {
    if (path[i] < '0' || path[i] > '9') return false;
  }
  return true;
}

}  // namespace

// Frame 7 of stem "a" and extension ".png" is "a_000007.png". Without numbering the index is
// ignored and every frame gets the same path.
std::string OutputNames::FramePath(uint64_t index) const {
  if (!numbered) return single;
  char digits[32];
  std::snprintf(digits, sizeof(digits), "_%06" PRIu64, index);
  return stem + digits + ext;
}

OutputNames OutputFor(const InputPlan& plan, const OutputChoice& choice) {
  OutputNames names;
  if (choice.output == "-") {
    names.toStdout = true;
    return names;
  }
  if (!choice.output.empty()) {
    // A name given with -o is used as it stands: neither the directory nor the format's extension
    // touches it.
    names.single = choice.output;
    return names;
  }
  names.ext = FormatExtension(choice.format);
  std::string stem;
  if (plan.path == "-") {
    stem = "stdin";
  } else {
    // With a directory the input's own folder is dropped: "in/a.raw" becomes "out/a" under -d out,
    // and "in/a" without it.
    stem = choice.directory.empty() ? WithoutExtension(plan.path) : WithoutExtension(BaseName(plan.path));
  }
  if (!choice.directory.empty()) {
    std::string dir = choice.directory;
    if (!fs::IsPathSeparator(dir.back())) dir += '/';
    stem = dir + stem;
  }
  names.numbered = plan.Numbered();
  names.stem = stem;
  // A count of 0 makes CheckOutputs compare a numbered output as a pattern instead of going
  // through its names.
  names.count = plan.kind == InputKind::kStream ? 0 : plan.frames;
  names.single = stem + names.ext;
  return names;
}
FileIdentity RegularFileIdentity(int fd) {
  FileIdentity identity;
  fs::FileStatus info;
  // Pipes and terminals stay unknown, as does a descriptor whose status cannot be read;
  // CheckOutputs then skips the standard output test.
  if (fs::StatusOf(fd, info) && info.type == fs::FileType::kRegular) {
    identity.known = true;
    identity.device = info.device;
    identity.inode = info.inode;
  }
  return identity;
}

// outputs[i] must belong to plans[i]. Names that can be listed become claims, and those of a
// stream become patterns; the two kinds are compared with each other at the end.
std::string CheckOutputs(const std::vector<InputPlan>& plans, const std::vector<OutputNames>& outputs,
                         const FileIdentity& standardOutput) {
  struct Claim {
    std::string shown;
    std::size_t input;
  };
  std::map<std::string, Claim> claims;  // by normalised path
  struct Pattern {
    std::string stem, ext;
    std::size_t input;
  };
  std::vector<Pattern> patterns;
  std::map<std::pair<uint64_t, uint64_t>, std::size_t> inputIds;
  std::vector<std::string> inputPaths(plans.size());
  for (std::size_t i = 0; i < plans.size(); ++i) {
    // When two inputs are the same file, emplace keeps the first, and that is the one a message
    // names.
    if (plans[i].haveIdentity) inputIds.emplace(std::make_pair(plans[i].device, plans[i].inode), i);
    if (plans[i].path != "-") inputPaths[i] = NormalPath(plans[i].path);
  }
  auto twice = [&](const std::string& shown, std::size_t a, std::size_t b) {
    // a equals b when the outputs of a single input collide with each other.
    if (a == b || plans[a].path == plans[b].path)
      return Quoted(shown) + " would be written twice (for " + Quoted(plans[a].path) +
             (a == b ? ")" : ", given twice)");
    return Quoted(shown) + " would be written for both " + Quoted(plans[a].path) + " and " +
           Quoted(plans[b].path);
  };
  // In the words of cat, which refuses the same.
  auto over = [&](const std::string& shown, std::size_t input) {
    if (plans[input].path == "-")
      return "the output " + Quoted(shown) + " is standard input itself: input file is output file";
    return "the output " + Quoted(shown) + " is the input " + Quoted(plans[input].path) +
           " itself: input file is output file";
  };
  // Standard output, as it was opened for the command, against every input
  // (standard input among them).
  if (standardOutput.known) {
    const auto input = inputIds.find({standardOutput.device, standardOutput.inode});
    // The loop does not run when standard output is none of the inputs.
    for (std::size_t i = 0; input != inputIds.end() && i < outputs.size(); ++i) {
      if (!outputs[i].toStdout) continue;
      if (plans[input->second].path == "-") return std::string("standard output is standard input itself: input file is output file");
      return "standard output is the input " + Quoted(plans[input->second].path) + " itself: input file is output file";
    }
  }
  // A stream's numbered outputs that are there already, against every input
  // by identity: standard input has no name to compare.
  auto overByIdentity = [&](const std::string& stem, const std::string& ext) -> std::string {
    const std::size_t slash = stem.find_last_of(fs::kPathSeparators);
    const std::string folder = slash == std::string::npos ? "." : stem.substr(0, slash + 1);
    const std::string base = slash == std::string::npos ? stem : stem.substr(slash + 1);
    std::vector<std::string> entries;
    // A folder that cannot be listed counts as having no clash here; the comparison by name has
    // already been made.
    if (!fs::ListFolder(folder, entries)) return "";
    for (const std::string& entry : entries) {
      if (!MatchesNumbered(entry, base, ext)) continue;
      const std::string path = (slash == std::string::npos ? "" : folder) + entry;
      fs::FileStatus info;
      if (!fs::StatusOf(path, info) || info.type != fs::FileType::kRegular) continue;
      const auto input = inputIds.find({info.device, info.inode});
      if (input != inputIds.end()) return over(path, input->second);
    }
    return std::string();
  };

  for (std::size_t i = 0; i < plans.size(); ++i) {
    // Outputs to standard output claim no path, so several inputs may share it.
    if (!plans[i].error.empty() || outputs[i].toStdout) continue;
    const OutputNames& names = outputs[i];
    if (names.numbered && names.count == 0) {
      const std::string stem = NormalPath(names.stem);
      // Two streams with the same stem and extension would both begin at frame 0, so that name
      // stands for the clash.
      for (const Pattern& p : patterns) {
        if (p.stem == stem && p.ext == names.ext) return twice(names.FramePath(0), p.input, i);
      }
      for (std::size_t j = 0; j < plans.size(); ++j) {
        if (!inputPaths[j].empty() && MatchesNumbered(inputPaths[j], stem, names.ext))
          return over(plans[j].path, j);
      }
      if (const std::string clash = overByIdentity(names.stem, names.ext); !clash.empty()) return clash;
      patterns.push_back({stem, names.ext, i});
      continue;
    }
    const uint64_t count = names.numbered ? names.count : 1;
    for (uint64_t f = 0; f < count; ++f) {
      const std::string shown = names.FramePath(f);
      const std::string key = NormalPath(shown);
      const auto claimed = claims.find(key);
      if (claimed != claims.end()) return twice(shown, claimed->second.input, i);
      claims.emplace(key, Claim{shown, i});
      fs::FileStatus info;
      // An output that already exists may be an input under another name, such as a hard link,
      // which only device and inode reveal.
      if (fs::StatusOf(shown, info)) {
        const auto input = inputIds.find({info.device, info.inode});
        if (input != inputIds.end() && info.type == fs::FileType::kRegular) return over(shown, input->second);
      }
      // The comparison by name also covers inputs whose identity is not known.
      for (std::size_t j = 0; j < plans.size(); ++j) {
        if (inputPaths[j] == key) return over(shown, j);
      }
    }
  }
  // This waits until all claims are in, because a plain output may come after the stream in the
  // list. A stream with stem "/d/a" and ".bmp" clashes with a claim on "/d/a_000003.bmp".
  for (const Pattern& p : patterns) {
    for (const auto& claim : claims) {
      if (MatchesNumbered(claim.first, p.stem, p.ext)) return twice(claim.second.shown, p.input, claim.second.input);
    }
  }
  return "";
}

}  // namespace rawbmp::tool
