#include "fuzz_support.h"


#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace rawbmp::fuzz {

void Fail(const char* what) {
  std::fprintf(stderr, "rawbmp fuzz: broken promise: %s\n", what);
  std::abort();
}

PlatformCounts& Counts() {
  static PlatformCounts counts;
  return counts;
}

namespace {

int32_t RAWBMP_CALL StandInProcessBmp(uint8_t*, uint32_t, uint32_t) {
  ++Counts().outsideCalls;
  return 0;
}

}  // namespace

void InstallCountingPlatform() {
  platform::Api& api = platform::Current();
  api.ReserveAddressSpace = [](std::size_t bytes) -> void* {
    ++Counts().reserves;
    void* base = platform::NativeApi().ReserveAddressSpace(bytes);
    if (base != nullptr) ++Counts().reservesGranted;
    return base;
  };
  api.CommitMemory = [](void* base, std::size_t bytes) {
    ++Counts().commits;
    const bool ok = platform::NativeApi().CommitMemory(base, bytes);
    if (ok) ++Counts().commitsGranted;
    return ok;
  };
  api.DecommitMemory = [](void* base, std::size_t bytes) {
    ++Counts().decommits;
    return platform::NativeApi().DecommitMemory(base, bytes);
  };
  api.ReleaseAddressSpace = [](void* base, std::size_t bytes) {
    ++Counts().releases;
    return platform::NativeApi().ReleaseAddressSpace(base, bytes);
  };
  api.ShowWarningText = [](const char* text) { Counts().warnings.emplace_back(text); };
  api.ReportNotice = [](const char*) {};
  api.LoadProcessBmp = [](platform::ModuleHandle) -> platform::ProcessBmpFunction {
    return StandInProcessBmp;
  };
}

const char* const kValueNames[] = {
    "Threshold", "Brightness", "Contrast", "Saturation", "Hue", "Awb", "AwbRangeTop",
    "AwbRangeBottom", "Sharpness", "Gamma", "A00", "A01", "A02", "A10", "A11", "A12",
    "A20", "A21", "A22", "gamma", "SHARPNESS", "", "Other",
};
const std::size_t kValueNameCount = sizeof(kValueNames) / sizeof(kValueNames[0]);
const char* const kIndoorKey =
    "HKEY_LOCAL_MACHINE\\Software\\Morrowane\\Peltorin\\Orbisette\\ImageProc\\RGB\\Indoor";
const char* const kRgbKey = "HKEY_LOCAL_MACHINE\\Software\\Morrowane\\Peltorin\\Orbisette\\ImageProc\\RGB";

namespace {

const char* const kOtherKeys[] = {
    "HKEY_LOCAL_MACHINE\\Software\\Morrowane\\Peltorin\\Orbisette\\ImageProc",
    "HKLM\\Software\\Morrowane\\Peltorin\\Orbisette\\ImageProc\\RGB\\Indoor",
    "hkey_local_machine\\software\\morrowane\\peltorin\\orbisette\\imageproc\\rgb",
    "HKEY_LOCAL_MACHINE\\Software\\Morrowane\\Peltorin\\Orbisette\\ImageProc\\RGB\\Indoor\\Deeper",
    "-HKEY_LOCAL_MACHINE\\Software\\Morrowane\\Peltorin\\Orbisette\\ImageProc\\RGB",
    "HKEY_CURRENT_USER\\Software\\Morrowane",
    "HKEY_LOCAL_MACHINE\\",
    "",
};

void HexList(std::string& out, const std::vector<uint8_t>& bytes, int wrap) {
  char digits[4];
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    std::snprintf(digits, sizeof(digits), "%02x", bytes[i]);
    out += digits;
    if (i + 1 < bytes.size()) {
      out += ',';
      if (wrap > 0 && (i + 1) % static_cast<std::size_t>(wrap) == 0) out += "\\\r\n  ";
    }
  }
}

void AppendValue(std::string& out, FuzzedDataProvider& in) {
  const std::size_t pick = in.ConsumeIntegralInRange<std::size_t>(0, kValueNameCount - 1);
  out += '"';
  out += kValueNames[pick];
  out += "\"=";
  const uint32_t number = in.ConsumeIntegral<uint32_t>();
  char text[32];
  switch (in.ConsumeIntegralInRange<int>(0, 9)) {
    case 0:
    case 1:
      std::snprintf(text, sizeof(text), "dword:%08x", number);
      out += text;
      break;
    case 2:
      std::snprintf(text, sizeof(text), "dword:%x", number);
      out += text;
      break;
    case 3:  // any type, any size
    case 4: {
      const std::size_t size = in.ConsumeIntegralInRange<std::size_t>(0, 300);
      std::vector<uint8_t> bytes = in.ConsumeBytes<uint8_t>(size);
      const int type = in.ConsumeIntegralInRange<int>(-1, 11);
      if (type < 0) {
        out += "hex:";
      } else {
        std::snprintf(text, sizeof(text), "hex(%x):", type);
        out += text;
      }
      HexList(out, bytes, in.ConsumeIntegralInRange<int>(0, 40));
      break;
    }
    case 5: {  // a gamma-sized list, the most common size
      const std::size_t size = 256 - 2 + in.ConsumeIntegralInRange<std::size_t>(0, 3);
      std::vector<uint8_t> bytes = in.ConsumeBytes<uint8_t>(size);
      bytes.resize(size, static_cast<uint8_t>(number));
      out += "hex:";
      HexList(out, bytes, 25);
      break;
    }
    case 6:
      out += '"';
      out += in.ConsumeRandomLengthString(12);
      out += '"';
      break;
    case 7:
      out += '-';
      break;
    case 8: {  // a continuation that runs off the end or into garbage
      std::vector<uint8_t> bytes = in.ConsumeBytes<uint8_t>(in.ConsumeIntegralInRange<std::size_t>(0, 8));
      out += "hex:";
      HexList(out, bytes, 0);
      out += ",\\";
      break;
    }
    default:
      out += in.ConsumeRandomLengthString(20);
      break;
  }
  out += "\r\n";
}

}  // namespace

std::vector<uint8_t> WriteRegistryFile(FuzzedDataProvider& in) {
  const bool utf16 = in.ConsumeBool();
  std::string text;
  if (in.ConsumeIntegralInRange<int>(0, 7) != 0) text += "Windows Registry Editor Version 5.00\r\n\r\n";
  const int sections = in.ConsumeIntegralInRange<int>(0, 4);
  for (int s = 0; s < sections && in.remaining_bytes() > 0; ++s) {
    const int which = in.ConsumeIntegralInRange<int>(0, 9);
    text += '[';
    if (which < 3) {
      text += kIndoorKey;
    } else if (which < 6) {
      text += kRgbKey;
    } else {
      text += kOtherKeys[in.ConsumeIntegralInRange<std::size_t>(0, sizeof(kOtherKeys) / sizeof(kOtherKeys[0]) - 1)];
    }
    text += "]\r\n";
    const int values = in.ConsumeIntegralInRange<int>(0, 12);
    for (int v = 0; v < values && in.remaining_bytes() > 0; ++v) AppendValue(text, in);
    if (in.ConsumeIntegralInRange<int>(0, 15) == 0) text += in.ConsumeRandomLengthString(40);
    text += "\r\n";
  }
  if (in.ConsumeIntegralInRange<int>(0, 7) == 0) text.resize(in.ConsumeIntegralInRange<std::size_t>(0, text.size()));

  std::vector<uint8_t> bytes;
  if (utf16) {
    bytes = {0xFF, 0xFE};
    for (unsigned char c : text) {  // 8-bit text widened, as an export of ASCII names is
      bytes.push_back(c);
      bytes.push_back(0);
    }
    if (in.ConsumeIntegralInRange<int>(0, 15) == 0 && !bytes.empty()) bytes.pop_back();  // odd length
  } else {
    bytes.assign(text.begin(), text.end());
  }
  return bytes;
}

bool WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  const std::string temporary = path + ".new";
  FILE* out = std::fopen(temporary.c_str(), "wb");
  if (out == nullptr) return false;
  const bool written = bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size();
  const bool closed = std::fclose(out) == 0;
  return written && closed && std::rename(temporary.c_str(), path.c_str()) == 0;
}

}  // namespace rawbmp::fuzz
