// The decoder's lengths and stack effects on the instruction forms compilers and our
// assembly use, and its refusals.
#include <X86Decoder.h>

#include <gtest/gtest.h>

#include <vector>

namespace {

using namespace keru::tools;

// Checks DecodeInstruction against a table of hand-assembled byte strings, one test per row. Each
// row states the expected length, stack effect, register and control flow, plus an amount or a
// branch target where the effect or flow carries one. The fixture holds no state: a row reaches
// the test body through GetParam, and every decode is done as if the bytes stood at one fixed
// address, from which the expected targets are computed. A separate test feeds in byte strings
// that must give no instruction and probes the limit on instruction length.
constexpr std::uint64_t kAt = 0x140001000;

// Rows fill this aggregate by position, so the order of the fields is part of the table. The
// defaults describe an instruction that leaves RSP and RBP alone and falls through, which lets
// such rows stop after Length. A row that needs a later field must spell out the ones before it,
// as the calls do with S::None, std::nullopt, 0.
struct Encoding {
  const char *Case;
  std::vector<std::uint8_t> Bytes;
  unsigned Length;
  StackEffect Stack = StackEffect::None;
  // Hardware register number, with the REX extension added: 41 57 is 0x57 - 0x50 = 7, plus 8 for
  // the prefix, so 15. An empty value is an expectation too: PushImm8 pushes no register, and the
  // decoder must report none.
  std::optional<unsigned> Register = std::nullopt;
  // Signed change or displacement in bytes. A subtraction is recorded as a negative addition, so
  // sub rsp, 0x28 expects -0x28, and lea rsp, [rbp+disp8] with F0 expects -0x10.
  std::int64_t Value = 0;
  Flow Control = Flow::Next;
  // Absolute address, counted from the end of the instruction: je with displacement 5 is 2 bytes
  // long, so it goes to kAt + 2 + 5 = kAt + 7.
  std::uint64_t Target = 0;
};
// GoogleTest finds this overload by argument-dependent lookup, so it must stay in the namespace of
// Encoding. Without it a parameter would be printed as a raw dump of the object's bytes.
void PrintTo(const Encoding &Value, std::ostream *Out) {
  *Out << Value.Case;
}

class DecodeTest : public ::testing::TestWithParam<Encoding> {};

TEST_P(DecodeTest, MeasuresAndClassifies) {
  const Encoding &E = GetParam();
  const auto I = DecodeInstruction(E.Bytes, kAt);
  // Fatal, because the checks below dereference the result.
  ASSERT_TRUE(I);
  EXPECT_EQ(I->Length, E.Length);
  EXPECT_EQ(I->Stack, E.Stack);
  EXPECT_EQ(I->Register, E.Register);
  // Only these three effects carry an amount. For the others the decoder may leave anything in
  // Value, and the row's 0 is not an expectation.
  if (E.Stack == StackEffect::AddRsp || E.Stack == StackEffect::SetRspFromRbp ||
      E.Stack == StackEffect::SetRbpFromRsp) {
    EXPECT_EQ(I->Value, E.Value);
  }
  EXPECT_EQ(I->Control, E.Control);
  // Calls are left out on purpose of the table: CallRel32 has a displacement, but its row gives no
  // Target, so only the kind of flow is compared for it.
  if (E.Control == Flow::Jump || E.Control == Flow::Branch) {
    EXPECT_EQ(I->Target, E.Target);
  }
}

using S = StackEffect;
using F = Flow;

// Many rows differ from a neighbour in one detail that changes the length. F7 C1 is a test and
// takes an immediate of four bytes, or two after a 66 prefix, while F7 D8 is a neg and takes none.
// B8 takes eight bytes with REX.W and two with 66. SibNoBase has mod 0 and base 5, which means a
// four-byte displacement: 1 + 1 + 1 + 4 = 7. The lambda makes Case the test name, so each Case
// must be unique and purely alphanumeric.
INSTANTIATE_TEST_SUITE_P(
    Forms, DecodeTest,
    ::testing::Values(
        // Prologues and epilogues.
        Encoding{"PushRbp", {0x55}, 1, S::Push, 5},
        Encoding{"PushR15", {0x41, 0x57}, 2, S::Push, 15}, Encoding{"PopRsi", {0x5E}, 1, S::Pop, 6},
        Encoding{"PopR12", {0x41, 0x5C}, 2, S::Pop, 12},
        Encoding{"SubRspImm8", {0x48, 0x83, 0xEC, 0x28}, 4, S::AddRsp, std::nullopt, -0x28},
        Encoding{"AddRspImm8", {0x48, 0x83, 0xC4, 0x28}, 4, S::AddRsp, std::nullopt, 0x28},
        Encoding{"SubRspImm32",
                 {0x48, 0x81, 0xEC, 0x00, 0x01, 0x00, 0x00},
                 7,
                 S::AddRsp,
                 std::nullopt,
                 -0x100},
        Encoding{"LeaRspRsp", {0x48, 0x8D, 0x64, 0x24, 0x20}, 5, S::AddRsp, std::nullopt, 0x20},
        Encoding{"LeaRspRbp", {0x48, 0x8D, 0x65, 0xF0}, 4, S::SetRspFromRbp, std::nullopt, -0x10},
        Encoding{"MovRbpRsp89", {0x48, 0x89, 0xE5}, 3, S::SetRbpFromRsp, std::nullopt, 0},
        Encoding{"MovRbpRsp8B", {0x48, 0x8B, 0xEC}, 3, S::SetRbpFromRsp, std::nullopt, 0},
        Encoding{"MovRspRbp", {0x48, 0x89, 0xEC}, 3, S::SetRspFromRbp, std::nullopt, 0},
        Encoding{"LeaRbpRspDisp32",
                 {0x48, 0x8D, 0xAC, 0x24, 0x80, 0x00, 0x00, 0x00},
                 8,
                 S::SetRbpFromRsp,
                 std::nullopt,
                 0x80},
        Encoding{"Leave", {0xC9}, 1, S::Leave}, Encoding{"PushImm8", {0x6A, 0x00}, 2, S::Push},
        Encoding{"PushFlags", {0x9C}, 1, S::Push}, Encoding{"PopFlags", {0x9D}, 1, S::Pop},
        Encoding{"PopToMemory", {0x8F, 0x04, 0x24}, 3, S::Pop},
        // Writes to RSP and RBP that are no frame operation.
        Encoding{"MovRspRax", {0x48, 0x89, 0xC4}, 3, S::WritesRsp},
        Encoding{"AndRsp", {0x48, 0x83, 0xE4, 0xF0}, 4, S::WritesRsp},
        Encoding{"SubRspRax", {0x48, 0x29, 0xC4}, 3, S::WritesRsp},
        Encoding{"XchgRaxRsp", {0x48, 0x94}, 2, S::WritesRsp},
        Encoding{"PopRsp", {0x5C}, 1, S::WritesRsp, 4},
        Encoding{"MovRspFromMemory", {0x48, 0x8B, 0x21}, 3, S::WritesRsp},
        Encoding{"MovRbpRax", {0x48, 0x89, 0xC5}, 3, S::WritesRbp},
        Encoding{"MovEbpImm", {0xBD, 0x01, 0x00, 0x00, 0x00}, 5, S::WritesRbp},
        Encoding{"Enter", {0xC8, 0x20, 0x00, 0x00}, 4, S::WritesRsp},
        // Reads of RSP leave it alone.
        Encoding{"MovRaxRsp", {0x48, 0x89, 0xE0}, 3}, Encoding{"CmpRaxRsp", {0x48, 0x39, 0xE0}, 3},
        Encoding{"LeaRaxRsp", {0x48, 0x8D, 0x44, 0x24, 0x30}, 5},
        Encoding{"StoreToStack", {0x48, 0xC7, 0x44, 0x24, 0x20, 0x01, 0x00, 0x00, 0x00}, 9},
        Encoding{"MovAhImm", {0xB4, 0x01}, 2},  // AH, not SPL, without REX
        // Control flow.
        Encoding{"CallRel32", {0xE8, 0x10, 0x00, 0x00, 0x00}, 5, S::None, std::nullopt, 0, F::Call},
        Encoding{"CallIndirectRip",
                 {0xFF, 0x15, 0x00, 0x10, 0x00, 0x00},
                 6,
                 S::None,
                 std::nullopt,
                 0,
                 F::Call},
        Encoding{"CallRax", {0xFF, 0xD0}, 2, S::None, std::nullopt, 0, F::Call},
        Encoding{
            "JmpRel32", {0xE9, 0xFB, 0xFF, 0xFF, 0xFF}, 5, S::None, std::nullopt, 0, F::Jump, kAt},
        Encoding{"JmpSelf", {0xEB, 0xFE}, 2, S::None, std::nullopt, 0, F::Jump, kAt},
        Encoding{"JeRel8", {0x74, 0x05}, 2, S::None, std::nullopt, 0, F::Branch, kAt + 7},
        Encoding{"JneRel32",
                 {0x0F, 0x85, 0x00, 0x01, 0x00, 0x00},
                 6,
                 S::None,
                 std::nullopt,
                 0,
                 F::Branch,
                 kAt + 0x106},
        Encoding{"JmpRax", {0xFF, 0xE0}, 2, S::None, std::nullopt, 0, F::JumpIndirect},
        Encoding{"JmpIndirectRip",
                 {0xFF, 0x25, 0x00, 0x00, 0x00, 0x00},
                 6,
                 S::None,
                 std::nullopt,
                 0,
                 F::JumpIndirect},
        Encoding{"Ret", {0xC3}, 1, S::None, std::nullopt, 0, F::Return},
        Encoding{"RetImm16", {0xC2, 0x08, 0x00}, 3, S::None, std::nullopt, 0, F::Return},
        Encoding{"Int3", {0xCC}, 1, S::None, std::nullopt, 0, F::Stop},
        Encoding{"Ud2", {0x0F, 0x0B}, 2, S::None, std::nullopt, 0, F::Stop},
        // Lengths of the other forms in the images.
        Encoding{"MovRaxRip", {0x48, 0x8B, 0x05, 0x10, 0x20, 0x00, 0x00}, 7},
        Encoding{"MovRaxImm64", {0x48, 0xB8, 1, 2, 3, 4, 5, 6, 7, 8}, 10},
        Encoding{"MovAxImm16", {0x66, 0xB8, 0x34, 0x12}, 4},
        Encoding{"MovAlMoffs64", {0xA0, 1, 2, 3, 4, 5, 6, 7, 8}, 9},
        Encoding{"RepStosq", {0xF3, 0x48, 0xAB}, 3}, Encoding{"RepMovsb", {0xF3, 0xA4}, 2},
        Encoding{"Cpuid", {0x0F, 0xA2}, 2}, Encoding{"Rdmsr", {0x0F, 0x32}, 2},
        Encoding{"Lidt", {0x0F, 0x01, 0x19}, 3},
        Encoding{"LongNop", {0x66, 0x2E, 0x0F, 0x1F, 0x84, 0x00, 0x00, 0x00, 0x00, 0x00}, 10},
        Encoding{"NopDword", {0x0F, 0x1F, 0x44, 0x00, 0x00}, 5},
        Encoding{"SibNoBase", {0x8B, 0x04, 0x25, 0x00, 0x10, 0x00, 0x00}, 7},
        Encoding{"TestClImm8", {0xF6, 0xC1, 0x01}, 3},
        Encoding{"TestEcxImm32", {0xF7, 0xC1, 0x00, 0x00, 0x01, 0x00}, 6},
        Encoding{"TestWordImm16", {0x66, 0xF7, 0xC1, 0x01, 0x00}, 5},
        Encoding{"NegEax", {0xF7, 0xD8}, 2}, Encoding{"MovzxEaxAl", {0x0F, 0xB6, 0xC0}, 3},
        Encoding{"ShldImm8", {0x48, 0x0F, 0xA4, 0xD0, 0x04}, 5},
        Encoding{"Pshufd", {0x66, 0x0F, 0x70, 0xC0, 0x1B}, 5}, Encoding{"InAlImm", {0xE4, 0x71}, 2},
        Encoding{"OutDxAl", {0xEE}, 1}, Encoding{"Vzeroupper", {0xC5, 0xF8, 0x77}, 3},
        Encoding{"Pextrd", {0x66, 0x0F, 0x3A, 0x16, 0xC0, 0x01}, 6},
        Encoding{"Crc32", {0xF2, 0x0F, 0x38, 0xF1, 0xC1}, 5}),
    [](const auto &Info) { return std::string(Info.param.Case); });

// A plain TEST may share the name DecodeTest with the fixture, since the parameterized tests are
// registered under the prefix Forms/.
TEST(DecodeTest, RefusesWhatIsNoInstruction) {
  // The cut-off call matters for bounds: E8 needs four bytes of displacement and only two are
  // there, so the decoder has to give up instead of reading on.
  const std::vector<std::vector<std::uint8_t>> Cases = {
      {},                        // nothing
      {0x06},                    // push es: invalid in 64-bit mode
      {0x62, 0xF1, 0x7C, 0x48},  // EVEX, which the images do not use
      {0xE8, 0x00, 0x00},        // call cut off
      {0x48},                    // a prefix alone
  };
  for (const auto &Bytes : Cases) {
    EXPECT_FALSE(DecodeInstruction(Bytes, kAt)) << Bytes.size() << " bytes";
  }
  // An instruction has at most 15 bytes.
  std::vector<std::uint8_t> Padded(14, 0x66);
  // Fourteen operand-size prefixes and a nop make exactly 15 bytes, the longest form that must
  // still decode.
  Padded.push_back(0x90);
  EXPECT_TRUE(DecodeInstruction(Padded, kAt));
  // One more prefix gives 16 bytes. Nothing but the length has changed, so the refusal can only
  // come from the limit.
  Padded.insert(Padded.begin(), 0x66);
  EXPECT_FALSE(DecodeInstruction(Padded, kAt));
}

}  // namespace
