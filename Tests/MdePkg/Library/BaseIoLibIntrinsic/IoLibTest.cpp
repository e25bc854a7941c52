// Checked 32-bit memory-mapped register access.
#include <Host/Testing/MachineTest.h>
#include <Library/MappedIoLib.h>

namespace {

using keru::test::AssertionLine;

class IoLibTest : public keru::test::MachineTest {};

TEST_F(IoLibTest, MappedAccessIsOneAlignedAccess) {
  UINT32 Register = 0;
  Machine().AddMmioDevice({0xFED00000, 0x1000, [&](UINT64) { return Register; },
                           [&](UINT64, UINT32 Value) { Register = Value; }});
  EXPECT_EQ(MappedWrite32(0xFED00040, 0xCAFE0001), 0xCAFE0001u);
  EXPECT_EQ(MappedRead32(0xFED00040), 0xCAFE0001u);
  EXPECT_EQ(Machine().CountAccesses(sim::Access::MmioWrite), 1u);
  EXPECT_EQ(Machine().CountAccesses(sim::Access::MmioRead), 1u);

  struct Case {
    bool Write;
    UINTN Address;
    UINTN Line;
  };
  for (const Case &Each :
       {Case{false, 0xFED00041, 215}, Case{false, 0xFED00042, 215}, Case{true, 0xFED00043, 247}}) {
    Machine().ClearConsole();
    EXPECT_DEAD_LOOP_WITH(
        Each.Write ? (void)MappedWrite32(Each.Address, 1) : (void)MappedRead32(Each.Address),
        AssertionLine("MdePkg/Library/BaseIoLibIntrinsic/IoLib", Each.Line, "(Address & 3) == 0"));
  }
}

}  // namespace
