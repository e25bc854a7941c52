// The IFR opcode builder: growth of the handles, the four opcodes and their checks.
#include <Host/Testing/DxeTest.h>
#include <Library/HiiLib.h>

#include <cstring>

namespace {

using keru::test::AssertionLine;
using keru::test::Bytes;
using keru::test::CheckLine;
using keru::test::DxeTest;

// Drives the opcode builder through its public calls and then looks straight at the accumulator
// behind the opaque handle. Tests reserve or emit bytes, compare Used, Capacity and the stored
// bytes with worked-out values, and count live pool buffers to show what a free gives back.
// Failing checks are met in two ways: the call is run until its dead loop and the console text
// compared, or ReleaseDeadLoop is set so that the call returns and the handle's state can be read.
constexpr const char *kHiiLibPath = "MdeModulePkg/Library/UefiHiiLib/HiiLib";
// CheckLine gets this path with the text of a condition, so the condition strings in the tests
// must match the library source word for word.
constexpr const char *kHiiLibSource = "MdeModulePkg/Library/UefiHiiLib/HiiLib.cpp";

class OpCodeBuilderTest : public DxeTest {
 protected:
  void SetUp() override {
    DxeTest::SetUp();
    ConnectLibraries();
  }
  static OpCodeAccumulator &Of(void *Handle) { return *static_cast<OpCodeAccumulator *>(Handle); }
  // Takes the first Used bytes and not the whole Capacity, so the unfilled rest of the block stays
  // out of comparisons.
  static Bytes Contents(void *Handle) {
    return Bytes(Of(Handle).Bytes, Of(Handle).Bytes + Of(Handle).Used);
  }
};

TEST_F(OpCodeBuilderTest, NewHandleHasOneBlockAndFreeReleasesBoth) {
  void *Handle = OpCodeHandleNew();
  ASSERT_NE(Handle, nullptr);
  EXPECT_EQ(Of(Handle).Capacity, OpCodeBlockSize);
  EXPECT_EQ(Of(Handle).Used, 0u);
  EXPECT_EQ(Core().LivePoolBuffers(), 2u);
  OpCodeHandleFree(Handle);
  EXPECT_EQ(Core().LivePoolBuffers(), 0u);
}

TEST_F(OpCodeBuilderTest, NewHandleFailsCleanlyWhenEitherAllocationFails) {
  // Skip 0 fails the first allocation. Skip 1 lets that one succeed and fails the second, so the
  // zero count then shows that the first buffer was given back.
  for (UINT32 Skip : {0u, 1u}) {
    Core().FailService(dxe::Service::AllocatePool, EFI_OUT_OF_RESOURCES, Skip);
    EXPECT_EQ(OpCodeHandleNew(), nullptr) << "failing allocation " << Skip;
    EXPECT_EQ(Core().LivePoolBuffers(), 0u) << LivePool();
  }
}

struct ReserveCase {
  UINTN Used;
  UINTN Size;
  UINTN Capacity;
};

TEST_F(OpCodeBuilderTest, ReserveGrowsByTheRequestPlusOneBlock) {
  const ReserveCase Cases[] = {
      {500, 12, 512},   // fits exactly
      {500, 26, 1050},  // 512 + 26 + 512
      {0, 512, 512},    // a whole block
      {0, 513, 512 + 513 + 512},
  };
  for (const ReserveCase &Case : Cases) {
    void *Handle = OpCodeHandleNew();
    // At most 500 bytes, so this fits the first 512-byte block and any growth comes from the
    // second reservation alone.
    UINT8 *Start = OpCodeHandleReserve(Handle, Case.Used);
    for (UINTN Index = 0; Index < Case.Used; ++Index) {
      Start[Index] = static_cast<UINT8>(Index * 7);
    }
    // Growth can move the bytes to another buffer, so Start must not be used after this call; the
    // checks below go through Of(Handle).Bytes.
    UINT8 *Reserved = OpCodeHandleReserve(Handle, Case.Size);
    EXPECT_EQ(Of(Handle).Capacity, Case.Capacity) << Case.Used << "+" << Case.Size;
    EXPECT_EQ(Of(Handle).Used, Case.Used + Case.Size);
    EXPECT_EQ(Reserved, Of(Handle).Bytes + Case.Used);
    for (UINTN Index = 0; Index < Case.Used; ++Index) {
      ASSERT_EQ(Of(Handle).Bytes[Index], static_cast<UINT8>(Index * 7)) << "byte " << Index;
    }
    OpCodeHandleFree(Handle);
  }
  EXPECT_EQ(Core().LivePoolBuffers(), 0u);
}

TEST_F(OpCodeBuilderTest, FailedGrowthStopsAtItsCheckAndLeavesTheHandleWhenReleased) {
  void *Handle = OpCodeHandleNew();
  OpCodeHandleReserve(Handle, 500);
  // Both reservations below have to meet the failure: 500 + 26 = 526 exceeds 512, so each one asks
  // for a larger buffer.
  Core().FailService(dxe::Service::AllocatePool, EFI_OUT_OF_RESOURCES, 0, 2);
  EXPECT_DEAD_LOOP_WITH(
      OpCodeHandleReserve(Handle, 26),
      AssertionLine(kHiiLibPath, CheckLine(kHiiLibSource, "Buffer != ((void *) 0)"),
                    "Buffer != ((void *) 0)"));
  Machine().ReleaseDeadLoop = true;
  EXPECT_EQ(OpCodeHandleReserve(Handle, 26), nullptr);
  EXPECT_EQ(Of(Handle).Used, 500u);
  EXPECT_EQ(Of(Handle).Capacity, 512u);
  OpCodeHandleFree(Handle);
}

TEST_F(OpCodeBuilderTest, EmitAcceptsAnOpcodeOf127BytesAndRefuses128) {
  void *Handle = OpCodeHandleNew();
  UINT8 Template[0x80] = {};
  // 0x7C + 3 = 0x7F, the largest length seven bits hold. The last argument sets the scope bit
  // above it: 0x7F | 0x80 = 0xFF.
  UINT8 *OpCode = OpCodeEmit(Handle, Template, 0x42, 0x7C, 3, 1);
  ASSERT_NE(OpCode, nullptr);
  EXPECT_EQ(OpCode[0], 0x42);
  EXPECT_EQ(OpCode[1], 0xFF);  // scope bit and length 127
  EXPECT_EQ(Of(Handle).Used, 0x7Fu);
  const std::string Check = "(OpCodeSize + ExtensionSize) <= 0x7F";
  EXPECT_DEAD_LOOP_WITH(OpCodeEmit(Handle, Template, 0x42, 0x7D, 3, 0),
                        AssertionLine(kHiiLibPath, CheckLine(kHiiLibSource, Check), Check));
  // Released, the 7-bit length would be 0: nothing is reserved and nothing copied.
  Machine().ReleaseDeadLoop = true;
  EXPECT_EQ(OpCodeEmit(Handle, Template, 0x42, 0x7D, 3, 0), nullptr);
  EXPECT_EQ(Of(Handle).Used, 0x7Fu);
  OpCodeHandleFree(Handle);
}

TEST_F(OpCodeBuilderTest, TheFourOpcodesHaveTheirStandardBytes) {
  void *Options = OpCodeHandleNew();
  ASSERT_NE(OpCodeEmitOneOfOption(Options, 0x1234, 0x1122334455667788ULL), nullptr);
  // Length 0x0A is ten bytes: a six-byte head and the low four bytes of the value, little-endian.
  // The upper half, 0x11223344, is dropped.
  EXPECT_EQ(Contents(Options), (Bytes{0x09, 0x0A, 0x34, 0x12, 0x00, 0x02, 0x88, 0x77, 0x66, 0x55}));

  void *Handle = OpCodeHandleNew();
  ASSERT_NE(OpCodeEmitLabel(Handle, 0x0203), nullptr);
  // 0x15 is 21 bytes: header 2, GUID 16, extended opcode 1 and the label number 2, stored low byte
  // first.
  const Bytes Label = {0x5F, 0x15, 0x35, 0x17, 0x0B, 0x0F, 0xA0, 0x87, 0x93, 0x41, 0xB2,
                       0x66, 0x53, 0x8C, 0x38, 0xAF, 0x48, 0xCE, 0x00, 0x03, 0x02};
  EXPECT_EQ(Contents(Handle), Label);

  UINT8 *OneOf = OpCodeEmitOneOf(Handle, 2, 1, 32, 7, 8, 0, EFI_IFR_NUMERIC_SIZE_4, Options);
  ASSERT_NE(OneOf, nullptr);
  // The result points at the one-of opcode itself, not at the options or the end opcode that
  // follow it.
  EXPECT_EQ(OneOf, Of(Handle).Bytes + Label.size());
  Bytes Expected = Label;
  // 0x9A is the scope bit 0x80 plus length 0x1A, 26 bytes. The last twelve are minimum, maximum
  // and step at four bytes each.
  const Bytes OneOfBytes = {0x05, 0x9A, 0x07, 0x00, 0x08, 0x00, 0x02, 0x00, 0x01,
                            0x00, 0x20, 0x00, 0x00, 0x02, 0,    0,    0,    0,
                            0,    0,    0,    0,    0,    0,    0,    0};
  Expected.insert(Expected.end(), OneOfBytes.begin(), OneOfBytes.end());
  Expected.insert(Expected.end(), {0x09, 0x0A, 0x34, 0x12, 0x00, 0x02, 0x88, 0x77, 0x66, 0x55});
  // The end opcode closes the scope that the one-of opened, so it must come after the options.
  Expected.insert(Expected.end(), {0x29, 0x02});
  EXPECT_EQ(Contents(Handle), Expected);
  OpCodeHandleFree(Handle);
  // The options were copied into Handle, so their own handle is still the caller's to free.
  OpCodeHandleFree(Options);
}

TEST_F(OpCodeBuilderTest, NullHandlesFailTheChecksThatNameThem) {
  void *Handle = OpCodeHandleNew();
  EXPECT_DEAD_LOOP_WITH(
      OpCodeEmitOneOf(Handle, 2, 1, 32, 7, 8, 0, EFI_IFR_NUMERIC_SIZE_4, nullptr),
      AssertionLine(kHiiLibPath, CheckLine(kHiiLibSource, "OptionsOpCodeHandle != ((void *) 0)"),
                    "OptionsOpCodeHandle != ((void *) 0)"));
  EXPECT_DEAD_LOOP_WITH(
      OpCodeAppendHandle(Handle, nullptr),
      AssertionLine(kHiiLibPath, CheckLine(kHiiLibSource, "RawOpCodeHandle != ((void *) 0)"),
                    "RawOpCodeHandle != ((void *) 0)"));
  EXPECT_DEAD_LOOP_WITH(
      OpCodeHandleFree(nullptr),
      AssertionLine(kHiiLibPath, CheckLine(kHiiLibSource, "OpCodeHandle != ((void *) 0)"),
                    "OpCodeHandle != ((void *) 0)"));
  OpCodeHandleFree(Handle);
}

TEST_F(OpCodeBuilderTest, AppendCopiesTheRawHandlesBytes) {
  void *Raw = OpCodeHandleNew();
  OpCodeEmitEnd(Raw);
  OpCodeEmitEnd(Raw);
  void *Handle = OpCodeHandleNew();
  OpCodeEmitEnd(Handle);
  UINT8 *Appended = OpCodeAppendHandle(Handle, Raw);
  // The result marks where the copy begins: behind the two bytes Handle already held.
  EXPECT_EQ(Appended, Of(Handle).Bytes + 2);
  EXPECT_EQ(Contents(Handle), (Bytes{0x29, 0x02, 0x29, 0x02, 0x29, 0x02}));
  OpCodeHandleFree(Handle);
  OpCodeHandleFree(Raw);
}

}  // namespace
