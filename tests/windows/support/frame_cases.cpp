/*
 * Turns the text of a case list into CaseLine records and plays them in order against a Target.
 * ParseCases checks the words and numbers and fills in the bytes of stored values, so RunCases
 * works on parsed data alone. Settings, deletions and parameter words go to the same target as the
 * frames after them, which makes the order of the lines matter. A frame's result and buffer are
 * written as one file and, with a reference folder, compared byte for byte.
 */
#include "support/frame_cases.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>

namespace rawbmp::frames {

// A null return means an unknown profile; ParseCases uses it to refuse the line.
const char* ProfileKey(const std::string& profile) {
  if (profile == "RGB") return "Software\\Morrowane\\Peltorin\\Orbisette\\ImageProc\\RGB";
  if (profile == "Indoor") return "Software\\Morrowane\\Peltorin\\Orbisette\\ImageProc\\RGB\\Indoor";
  return nullptr;
}

namespace {

// The C++ standard fixes mt19937's output and no distribution is involved, so a seed gives the
// same bytes on both platforms. This takes the top 8 bits, unlike RandomBytes in the Windows
// helpers, so the two are not interchangeable.
std::vector<uint8_t> Random(std::size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> out(n);
  for (auto& v : out) v = static_cast<uint8_t>(rng() >> 24);
  return out;
}

// Base 0 reads 0x10 as 16 and 010 as 8. The check of used refuses trailing text such as 12x; -1
// wraps to a huge number and fails the range check. On failure value is left as it was.
bool Number(const std::string& s, uint32_t& value) {
  try {
    std::size_t used = 0;
    const unsigned long long v = std::stoull(s, &used, 0);
    if (used != s.size() || v > 0xFFFFFFFFull) return false;
    value = static_cast<uint32_t>(v);
    return true;
  } catch (...) {
    return false;
  }
}

// Hex is read as a plain number, so 0xFFFFFFFF is out of range here; that bit pattern has to be
// written as -1.
bool Signed(const std::string& s, int32_t& value) {
  try {
    std::size_t used = 0;
    const long long v = std::stoll(s, &used, 0);
    if (used != s.size() || v < INT32_MIN || v > INT32_MAX) return false;
    value = static_cast<int32_t>(v);
    return true;
  } catch (...) {
    return false;
  }
}

}  // namespace

// Appends to lines and stops at the first unreadable line; the lines before it stay in the vector.
bool ParseCases(const std::string& text, std::vector<CaseLine>& lines, std::string& error) {
  std::istringstream in(text);
  std::string raw;
  int number = 0;
  while (std::getline(in, raw)) {
    ++number;
    raw = raw.substr(0, raw.find('#'));
    std::istringstream words(raw);
    std::vector<std::string> w{std::istream_iterator<std::string>(words),
                               std::istream_iterator<std::string>()};
    if (w.empty()) continue;
    CaseLine line{};
    bool ok = true;
    const std::size_t n = w.size();
    if (w[0] == "clear" && n == 1) {
      line.kind = CaseLine::Kind::kClear;
    } else if (w[0] == "param" && n == 2) {
      line.kind = CaseLine::Kind::kParam;
      ok = Number(w[1], line.word);
    } else if (w[0] == "set" && n >= 5 && ProfileKey(w[1]) != nullptr) {
      line.kind = CaseLine::Kind::kSet;
      line.profile = w[1];
      line.name = w[2];
      if (w[3] == "int" && n == 5) {
        int32_t v = 0;
        ok = Signed(w[4], v);
        const uint32_t u = static_cast<uint32_t>(v);
        // Lowest byte first, as REG_DWORD is stored: -2 becomes FE FF FF FF.
        line.data = {uint8_t(u), uint8_t(u >> 8), uint8_t(u >> 16), uint8_t(u >> 24)};
        line.isInt = true;
      } else if (w[3] == "bytes" && n == 6) {
        uint32_t count = 0;
        ok = Number(w[4], count) && Number(w[5], line.seed) && count <= 65536;
        if (ok) line.data = Random(count, line.seed);
      } else {
        ok = false;
      }
    } else if (w[0] == "delete" && n == 3 && ProfileKey(w[1]) != nullptr) {
      line.kind = CaseLine::Kind::kDelete;
      line.profile = w[1];
      line.name = w[2];
    } else if ((w[0] == "frame" || w[0] == "random") && (n == 5 || n == 6)) {
      line.kind = w[0] == "frame" ? CaseLine::Kind::kFrame : CaseLine::Kind::kRandom;
      line.name = w[1];
      if (line.kind == CaseLine::Kind::kFrame) {
        line.file = w[2];
      } else {
        ok = Number(w[2], line.seed);
      }
      ok = ok && Number(w[3], line.width) && Number(w[4], line.height);
      const uint64_t planes = 3ull * line.width * line.height;
      ok = ok && planes <= (64u << 20);
      // The default length: a 640x480 frame gives 921600. A LENGTH word replaces it and may be
      // smaller or larger than three planes.
      line.length = static_cast<uint32_t>(planes);
      if (ok && n == 6) ok = Number(w[5], line.length);
    } else {
      ok = false;
    }
    if (!ok) {
      error = "line " + std::to_string(number) + ": cannot read \"" + raw + "\"";
      return false;
    }
    lines.push_back(line);
  }
  return true;
}

bool ReadFile(const std::string& path, std::vector<uint8_t>& bytes) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return true;
}

namespace {

bool WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

}  // namespace

int RunCases(const std::vector<CaseLine>& lines, const std::string& dataDir, Target& target,
             const std::string& outDir, const std::string& referenceDir) {
  int failures = 0;
  int compared = 0;
  for (const CaseLine& line : lines) {
    // The setup kinds continue with the next line of the list; the two frame kinds break out to
    // the code below the switch.
    switch (line.kind) {
      case CaseLine::Kind::kClear:
        target.Clear();
        continue;
      case CaseLine::Kind::kParam:
        target.SetParameters(line.word);
        continue;
      case CaseLine::Kind::kSet:
        target.Set(line.profile, line.name, line.data, line.isInt);
        continue;
      case CaseLine::Kind::kDelete:
        target.Delete(line.profile, line.name);
        continue;
      case CaseLine::Kind::kFrame:
      case CaseLine::Kind::kRandom:
        break;
    }
    const std::size_t n = std::size_t{line.width} * line.height;
    std::vector<uint8_t> buffer;
    if (line.kind == CaseLine::Kind::kFrame) {
      std::vector<uint8_t> raw;
      // A missing or short data file is reported but counted neither as failed nor as compared.
      if (!ReadFile(dataDir + "/" + line.file, raw) || raw.size() < n) {
        std::printf("%-28s skipped: %s is not there\n", line.name.c_str(), line.file.c_str());
        continue;
      }
      raw.resize(n);
      buffer = raw;
      // The rest of the buffer: a fixed pattern, so that a write beyond the
      // frame's first N bytes shows.
      const std::vector<uint8_t> rest = Random(std::max<std::size_t>(line.length, 3 * n) - n, 99);
      buffer.insert(buffer.end(), rest.begin(), rest.end());
    } else {
      // The 1 keeps the buffer from being empty for a 0x0 frame, so data() points at real memory.
      buffer = Random(std::max<std::size_t>({line.length, 3 * n, 1}), line.seed);
    }
    const int32_t result = target.Process(buffer.data(), line.length, line.width, line.height);
    const uint32_t r = static_cast<uint32_t>(result);
    std::vector<uint8_t> outcome = {uint8_t(r), uint8_t(r >> 8), uint8_t(r >> 16), uint8_t(r >> 24)};
    outcome.insert(outcome.end(), buffer.begin(), buffer.end());
    const std::string file = line.name + ".out";
    if (!WriteFile(outDir + "/" + file, outcome)) {
      std::printf("%-28s cannot write %s/%s\n", line.name.c_str(), outDir.c_str(), file.c_str());
      ++failures;
      continue;
    }
    if (referenceDir.empty()) {
      std::printf("%-28s result %d\n", line.name.c_str(), result);
      continue;
    }
    std::vector<uint8_t> expected;
    if (!ReadFile(referenceDir + "/" + file, expected)) {
      std::printf("%-28s FAILED: no reference %s\n", line.name.c_str(), file.c_str());
      ++failures;
      continue;
    }
    ++compared;
    if (expected == outcome) {
      std::printf("%-28s identical (result %d, %zu bytes)\n", line.name.c_str(), result,
                  outcome.size());
      continue;
    }
    ++failures;
    // Offsets 0 to 3 are the result, so buffer byte k is at k + 4. If one file is the start of the
    // other, the shorter length is reported.
    std::size_t at = 0;
    while (at < expected.size() && at < outcome.size() && expected[at] == outcome[at]) ++at;
    std::printf("%-28s FAILED: differs from byte %zu (%zu bytes here, %zu in the reference)\n",
                line.name.c_str(), at, outcome.size(), expected.size());
  }
  if (!referenceDir.empty()) {
    std::printf("%d frames compared, %d failed\n", compared, failures);
    // A comparison that compared nothing must not pass, for example when the data files are
    // missing. This comes after the summary, so the printed count leaves it out.
    if (compared == 0) ++failures;
  }
  return failures;
}

}  // namespace rawbmp::frames
