/*
 * Checks how a parameter word picks the inside or outside path and its profile, how attaching
 * depends on the user-name probe, and how warnings are shown. The cases share the library's one
 * global State() and platform table. The lifetime tests therefore call test::ReloadLibrary first,
 * and those that replace the probe call it again at the end.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "interface/library_lifetime.h"
#include "interface/parameter_word.h"
#include "interface/process_state.h"
#include "rawbmp.h"
#include "support/test_support.h"

namespace rawbmp {
namespace {

struct PathCase {
  uint32_t word;
  bool outside;
  Profile profile;  // when internal
};

// Bits 21, 22 and 31 each send a frame outside when set alone, but bit 24 overrides them. The
// profile depends on bit 21 only: 31 + 24 stays internal and Indoor, while 21 + 24 is internal and
// RGB.
TEST(ParameterWord, PathRule) {
  const PathCase cases[] = {
      {0, false, Profile::kIndoor},
      {0x1, false, Profile::kIndoor},
      {0x1FFFFF, false, Profile::kIndoor},                                  // bits 0..20 only
      {PARAM_RGB_PROFILE, true, Profile::kRgb},                              // bit 21 alone
      {1u << 22, true, Profile::kIndoor},                                    // bit 22 alone
      {PARAM_FORCE_INTERNAL, false, Profile::kIndoor},                       // bit 24 alone
      {1u << 31, true, Profile::kIndoor},                                    // bit 31 alone
      {PARAM_RGB_PROFILE | PARAM_FORCE_INTERNAL, false, Profile::kRgb},      // 21 + 24
      {(1u << 31) | PARAM_FORCE_INTERNAL, false, Profile::kIndoor},          // 31 + 24
      {(1u << 22) | PARAM_FORCE_INTERNAL | 0xFF, false, Profile::kIndoor},   // 22 + 24
      {0xFFFFFFFFu, false, Profile::kRgb},                                   // everything
      {0xFFFFFFFFu & ~PARAM_FORCE_INTERNAL, true, Profile::kRgb},
  };
  for (const PathCase& c : cases) {
    EXPECT_EQ(TakesOutsidePath(c.word), c.outside) << std::hex << c.word;
    if (!c.outside) {
      EXPECT_EQ(ProfileOf(c.word), c.profile) << std::hex << c.word;
    }
  }
}

// The second word shares few bits with the first, so a setter that merged bits instead of
// replacing them would fail here.
TEST(ParameterWord, SetParametersReplacesTheWholeWord) {
  test::ReloadLibrary();
  EXPECT_EQ(State().parameterWord, 0u);
  const uint32_t a = 0x12345678, b = 0x5;
  SetParameters(&a);
  EXPECT_EQ(State().parameterWord, a);
  SetParameters(&b);
  EXPECT_EQ(State().parameterWord, b);
  SetParameters(nullptr);  // ignored rather than dereferenced
  EXPECT_EQ(State().parameterWord, b);
}

// The user-name service decides whether the library may load.
struct ProbeCase {
  bool succeeds;
  uint32_t error;
  bool attaches;
};

TEST(LibraryLifetime, AttachFollowsTheUserNameProbe) {
  // Static, so that the probe lambda below can read the current case without a capture.
  static ProbeCase current;
  const ProbeCase cases[] = {
      {true, 0, true},
      {false, 5, true},     // access denied: the service exists
      {false, 122, true},   // buffer too small
      {false, platform::kErrorCallNotImplemented, false},
  };
  for (const ProbeCase& c : cases) {
    test::ReloadLibrary();
    current = c;
    platform::Current().QueryUserName = [](char*, uint32_t* size, uint32_t* error) {
      EXPECT_EQ(*size, 256u);
      *error = current.error;
      return current.succeeds;
    };
    // Detached first, so that the attach that follows asks the replaced probe.
    DetachProcess();
    EXPECT_EQ(AttachProcess(platform::ThisModule()), c.attaches) << c.error;
    // The processor exists exactly when the attach succeeded, and frames depend on it.
    EXPECT_EQ(State().processor != nullptr, c.attaches);
  }
  test::ReloadLibrary();
}

TEST(LibraryLifetime, RefusedAttachMakesFramesFailInsteadOfCrashing) {
  test::ReloadLibrary();
  platform::Current().QueryUserName = [](char*, uint32_t*, uint32_t* error) {
    *error = platform::kErrorCallNotImplemented;
    return false;
  };
  DetachProcess();
  EXPECT_FALSE(AttachProcess(platform::ThisModule()));
  // 48 bytes are 3 * 4 * 4, a valid size for a 4 x 4 frame, so the 0 comes from the refused
  // attach. The buffer must also come back untouched.
  std::vector<uint8_t> frame(48, 9);
  EXPECT_EQ(ProcessRawData(frame.data(), 48, 4, 4), 0);
  EXPECT_EQ(frame, std::vector<uint8_t>(48, 9));
  test::ReloadLibrary();
}

TEST(LibraryLifetime, TheRealUserNameServicePasses) {
  EXPECT_TRUE(ProbePlatform());
  EXPECT_NE(State().processor, nullptr);  // attached at start-up
}

TEST(LibraryLifetime, ReloadStartsFromBuiltInState) {
  test::ReloadLibrary();
  // Bits 24 and 21: the internal path with the RGB profile.
  const uint32_t word = 0x1200000;
  SetParameters(&word);
  // Written straight into the shared state, so only a reload that rebuilds the tuning brings back
  // 16.
  State().tuning.threshold = 99;
  test::ReloadLibrary();
  EXPECT_EQ(State().parameterWord, 0u);
  EXPECT_EQ(State().tuning.threshold, 16);
}

TEST(ShowWarning, FormatsIntoTheWarningBufferAndShowsIt) {
  test::PlatformSpy spy;
  ShowWarning("Allocate Virtual memory failure\n");
  ASSERT_EQ(spy.warnings.size(), 1u);
  EXPECT_EQ(spy.warnings[0], "Allocate Virtual memory failure\n");
  EXPECT_STREQ(State().warningText, "Allocate Virtual memory failure\n");
}

}  // namespace
}  // namespace rawbmp
