// Following the stack through small functions of the shapes clang gives the images.
#include <StackFrames.h>

#include <gtest/gtest.h>

#include <vector>

namespace {

using namespace keru::tools;

constexpr std::uint64_t kStart = 0x140000400;
constexpr unsigned kRbx = 3, kRbp = 5, kRsi = 6, kRdi = 7;

FrameRule Rsp(std::int64_t Offset, std::map<unsigned, std::int64_t> Saved = {}) {
  return FrameRule{4, Offset, std::move(Saved)};
}
FrameRule Rbp(std::int64_t Offset, std::map<unsigned, std::int64_t> Saved = {}) {
  return FrameRule{5, Offset, std::move(Saved)};
}

// The rule at the instruction Offset bytes into the function.
std::optional<FrameRule> At(const FunctionFrames &Frames, std::uint64_t Offset) {
  for (const auto &[Address, Rule] : Frames.Rows) {
    if (Address == kStart + Offset) {
      return Rule;
    }
  }
  return std::nullopt;
}

TEST(StackFramesTest, FollowsSavesAndRestores) {
  const std::vector<std::uint8_t> Code = {
      0x56,                          // 0: push rsi
      0x57,                          // 1: push rdi
      0x48, 0x83, 0xEC, 0x28,        // 2: sub rsp, 0x28
      0xE8, 0x00, 0x10, 0x00, 0x00,  // 6: call elsewhere
      0x48, 0x83, 0xC4, 0x28,        // B: add rsp, 0x28
      0x5F,                          // F: pop rdi
      0x5E,                          // 10: pop rsi
      0xC3,                          // 11: ret
  };
  const FunctionFrames Frames = AnalyzeFunction(Code, kStart);
  ASSERT_EQ(Frames.Problem, "");
  EXPECT_EQ(Frames.Rows.size(), 8u);
  EXPECT_EQ(At(Frames, 0x0), Rsp(8));
  EXPECT_EQ(At(Frames, 0x1), Rsp(16, {{kRsi, -16}}));
  EXPECT_EQ(At(Frames, 0x2), Rsp(24, {{kRsi, -16}, {kRdi, -24}}));
  EXPECT_EQ(At(Frames, 0xB), Rsp(64, {{kRsi, -16}, {kRdi, -24}})) << "after the call";
  EXPECT_EQ(At(Frames, 0x10), Rsp(16, {{kRsi, -16}}));
  EXPECT_EQ(At(Frames, 0x11), Rsp(8));
}

TEST(StackFramesTest, ShrinkWrappedFastPathHasNoFrame) {
  const std::vector<std::uint8_t> Code = {
      0x48, 0x85, 0xC9,        // 0: test rcx, rcx
      0x74, 0x0B,              // 3: je 0x10
      0x53,                    // 5: push rbx
      0x48, 0x83, 0xEC, 0x20,  // 6: sub rsp, 0x20
      0x48, 0x83, 0xC4, 0x20,  // A: add rsp, 0x20
      0x5B,                    // E: pop rbx
      0xC3,                    // F: ret
      0x31, 0xC0,              // 10: xor eax, eax
      0xC3,                    // 12: ret
  };
  const FunctionFrames Frames = AnalyzeFunction(Code, kStart);
  ASSERT_EQ(Frames.Problem, "");
  EXPECT_EQ(At(Frames, 0xA), Rsp(48, {{kRbx, -16}}));
  EXPECT_EQ(At(Frames, 0x10), Rsp(8));
  EXPECT_EQ(At(Frames, 0x12), Rsp(8));
}

TEST(StackFramesTest, RealignedStackIsFollowedThroughTheFramePointer) {
  const std::vector<std::uint8_t> Code = {
      0x55,                          // 0: push rbp
      0x48, 0x89, 0xE5,              // 1: mov rbp, rsp
      0x48, 0x83, 0xE4, 0xF0,        // 4: and rsp, -16
      0x48, 0x83, 0xEC, 0x40,        // 8: sub rsp, 0x40
      0xE8, 0x00, 0x10, 0x00, 0x00,  // C: call elsewhere
      0x48, 0x89, 0xEC,              // 11: mov rsp, rbp
      0x5D,                          // 14: pop rbp
      0xC3,                          // 15: ret
  };
  const FunctionFrames Frames = AnalyzeFunction(Code, kStart);
  ASSERT_EQ(Frames.Problem, "");
  EXPECT_EQ(At(Frames, 0x4), Rsp(16, {{kRbp, -16}}));
  EXPECT_EQ(At(Frames, 0x8), Rbp(16, {{kRbp, -16}}));
  EXPECT_EQ(At(Frames, 0x11), Rbp(16, {{kRbp, -16}}));
  EXPECT_EQ(At(Frames, 0x14), Rsp(16, {{kRbp, -16}}));
  EXPECT_EQ(At(Frames, 0x15), Rsp(8));
}

TEST(StackFramesTest, JumpTableTargetsInheritTheFrame) {
  const std::vector<std::uint8_t> Code = {
      0x53,                                      // 0: push rbx
      0x48, 0x83, 0xEC, 0x20,                    // 1: sub rsp, 0x20
      0x48, 0x8D, 0x05, 0x00, 0x00, 0x00, 0x00,  // 5: lea rax, [rip]
      0xFF, 0xE0,                                // C: jmp rax
      0xB8, 0x01, 0x00, 0x00, 0x00,              // E: mov eax, 1 (a case)
      0xEB, 0x05,                                // 13: jmp 0x1A
      0xB8, 0x02, 0x00, 0x00, 0x00,              // 15: mov eax, 2 (another case)
      0x48, 0x83, 0xC4, 0x20,                    // 1A: add rsp, 0x20
      0x5B,                                      // 1E: pop rbx
      0xC3,                                      // 1F: ret
  };
  const FunctionFrames Frames = AnalyzeFunction(Code, kStart);
  ASSERT_EQ(Frames.Problem, "");
  EXPECT_EQ(At(Frames, 0xE), Rsp(48, {{kRbx, -16}}));
  EXPECT_EQ(At(Frames, 0x15), Rsp(48, {{kRbx, -16}}));
  EXPECT_EQ(At(Frames, 0x1F), Rsp(8));
}

TEST(StackFramesTest, LoopsAndTailCallsEndTheWalk) {
  const std::vector<std::uint8_t> Code = {
      0x48, 0x83, 0xEC, 0x28,        // 0: sub rsp, 0x28
      0xFF, 0xC9,                    // 4: dec ecx
      0x75, 0xFC,                    // 6: jne 4
      0x48, 0x83, 0xC4, 0x28,        // 8: add rsp, 0x28
      0xE9, 0x00, 0x10, 0x00, 0x00,  // C: jmp elsewhere (a tail call)
  };
  const FunctionFrames Frames = AnalyzeFunction(Code, kStart);
  ASSERT_EQ(Frames.Problem, "");
  EXPECT_EQ(At(Frames, 0x4), Rsp(48));
  EXPECT_EQ(At(Frames, 0xC), Rsp(8));
}

struct Unfollowable {
  const char *Case;
  std::vector<std::uint8_t> Code;
  const char *Problem;
};
void PrintTo(const Unfollowable &Value, std::ostream *Out) {
  *Out << Value.Case;
}

class UnfollowableTest : public ::testing::TestWithParam<Unfollowable> {};

TEST_P(UnfollowableTest, IsRefusedWithTheReason) {
  const FunctionFrames Frames = AnalyzeFunction(GetParam().Code, kStart);
  EXPECT_TRUE(Frames.Rows.empty());
  EXPECT_NE(Frames.Problem.find(GetParam().Problem), std::string::npos) << Frames.Problem;
}

INSTANTIATE_TEST_SUITE_P(
    Functions, UnfollowableTest,
    ::testing::Values(
        // je 6 skips a push: two depths meet at the ret.
        Unfollowable{"PathsDisagree",
                     {0x48, 0x85, 0xC9, 0x74, 0x01, 0x53, 0xC3},
                     "the stack depth at 0x140000406 differs between the paths"},
        // A stack switch: mov rsp, rax.
        Unfollowable{
            "StackSwitch", {0x48, 0x89, 0xC4, 0xC3}, "the stack pointer is lost at 0x140000400"},
        // jmp 3 lands in the middle of mov rbp, rsp.
        Unfollowable{"BranchIntoAnInstruction",
                     {0xEB, 0x01, 0x48, 0x89, 0xE5, 0xC3},
                     "a branch to 0x140000403 lands inside an instruction"},
        Unfollowable{"NoCode", {0x06}, "the entry is no instruction"}),
    [](const auto &Info) { return std::string(Info.param.Case); });

}  // namespace
