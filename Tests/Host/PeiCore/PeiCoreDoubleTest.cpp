// The PEI core double keeps the promises its header makes; other suites build on them.
#include <Host/Testing/PeiCoreTest.h>
#include <Ppi/StatusCode.h>

#include <cstring>
#include <stdexcept>

namespace {

using keru::test::PeiCoreTest;
using sim::PeiService;

constexpr EFI_GUID kFirst = {0x11111111, 0x2222, 0x3333, {4, 4, 4, 4, 4, 4, 4, 4}};
constexpr EFI_GUID kSecond = {0x55555555, 0x6666, 0x7777, {8, 8, 8, 8, 8, 8, 8, 8}};

class PeiCoreDoubleTest : public PeiCoreTest {
 protected:
  // PEI services are called through the table but take a pointer to the table pointer as first
  // argument, hence the two accessors.
  const EFI_PEI_SERVICES *Table() { return *Core().Services(); }
  const EFI_PEI_SERVICES **Services() { return Core().Services(); }
};

TEST_F(PeiCoreDoubleTest, PpiDatabaseInstallsWholeListsAndCountsInstances) {
  // Static, like the descriptors below, because the database hands back pointers to the caller's
  // own objects; these must outlive the installation.
  static int A = 1, B = 2, C = 3;
  static const EFI_PEI_PPI_DESCRIPTOR Bad[] = {
      {EFI_PEI_PPI_DESCRIPTOR_PPI, &kFirst, &A},
      {EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST, &kSecond, &B}};  // lacks the PPI flag
  EXPECT_EQ(Table()->InstallPpi(Services(), Bad), EFI_INVALID_PARAMETER);
  // The first descriptor was well formed, so a count of 0 shows that a bad entry rejects the whole
  // list.
  EXPECT_EQ(Core().InstalledPpiCount(), 0u);

  // Two descriptors with one GUID become instances 0 and 1 in list order, so instance 1 yields B
  // and instance 2 does not exist.
  static const EFI_PEI_PPI_DESCRIPTOR Good[] = {
      {EFI_PEI_PPI_DESCRIPTOR_PPI, &kFirst, &A},
      {EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST, &kFirst, &B}};
  ASSERT_EQ(Table()->InstallPpi(Services(), Good), EFI_SUCCESS);

  EFI_PEI_PPI_DESCRIPTOR *Descriptor = nullptr;
  void *Ppi = nullptr;
  ASSERT_EQ(Table()->LocatePpi(Services(), &kFirst, 1, &Descriptor, &Ppi), EFI_SUCCESS);
  EXPECT_EQ(Descriptor, &Good[1]);
  EXPECT_EQ(Ppi, &B);
  EXPECT_EQ(Table()->LocatePpi(Services(), &kFirst, 2, nullptr, &Ppi), EFI_NOT_FOUND);
  EXPECT_EQ(Table()->LocatePpi(Services(), &kSecond, 0, nullptr, &Ppi), EFI_NOT_FOUND);

  static const EFI_PEI_PPI_DESCRIPTOR Replacement = {
      EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST, &kSecond, &C};
  EXPECT_EQ(Table()->ReInstallPpi(Services(), &Good[0], &Replacement), EFI_SUCCESS);
  // The descriptor to replace is found by its address. The first call took Good[0] out of the
  // database, so the same request now finds nothing.
  EXPECT_EQ(Table()->ReInstallPpi(Services(), &Good[0], &Replacement), EFI_NOT_FOUND);
  EXPECT_EQ(Core().InstalledPpi(kFirst), &B);
  EXPECT_EQ(Core().InstalledPpi(kSecond), &C);
}

TEST_F(PeiCoreDoubleTest, HobsGrowTheListWithTheEndHobLast) {
  void *Hob = nullptr;
  // 20 is not a multiple of 8 and is also less than the 24 bytes that a HOB header and a GUID
  // take; 32 passes on both counts.
  EXPECT_EQ(Table()->CreateHob(Services(), EFI_HOB_TYPE_GUID_EXTENSION, 20, &Hob),
            EFI_INVALID_PARAMETER);
  ASSERT_EQ(Table()->CreateHob(Services(), EFI_HOB_TYPE_GUID_EXTENSION, 32, &Hob), EFI_SUCCESS);
  void *Pool = nullptr;
  // 44 is rounded up to 48 so that the next HOB stays 8-byte aligned; with its 8-byte header the
  // pool HOB is 56 bytes long.
  ASSERT_EQ(Table()->AllocatePool(Services(), 44, &Pool), EFI_SUCCESS);

  auto *Phit = static_cast<EFI_HOB_HANDOFF_INFO_TABLE *>(Core().HobList());
  EXPECT_EQ(Phit->Header.HobType, EFI_HOB_TYPE_HANDOFF);
  // The handoff HOB comes first and is 56 bytes long, so the first created HOB starts right behind
  // it.
  EXPECT_EQ(static_cast<UINT8 *>(Hob), reinterpret_cast<UINT8 *>(Phit) + 56);
  // Four generic headers of 8 bytes each step over the 32-byte GUID HOB.
  auto *PoolHob = static_cast<EFI_HOB_GENERIC_HEADER *>(Hob) + 4;
  EXPECT_EQ(PoolHob->HobType, EFI_HOB_TYPE_MEMORY_POOL);
  EXPECT_EQ(PoolHob->HobLength, 8 + 48);
  EXPECT_EQ(Pool, PoolHob + 1);

  const std::vector<UINT8> Bytes = Core().HobListBytes();
  ASSERT_EQ(Bytes.size(), 56u + 32u + 56u + 8u);
  // The end HOB is the last 8 bytes and its type is 0xFFFF, so both type bytes read 0xFF.
  // EfiEndOfHobList points at the start of this HOB, not past it.
  EXPECT_EQ(Bytes[Bytes.size() - 8], 0xFF);
  EXPECT_EQ(Bytes[Bytes.size() - 7], 0xFF);
  EXPECT_EQ(Phit->EfiEndOfHobList, reinterpret_cast<UINT64>(Core().HobList()) + Bytes.size() - 8);

  // Reset discards the list, so earlier HOB pointers must not be used after it. A 256-byte HOB has
  // a valid length but cannot fit beside the handoff and end HOBs.
  Core().Reset(256);
  EXPECT_EQ(Table()->CreateHob(Services(), EFI_HOB_TYPE_GUID_EXTENSION, 256, &Hob),
            EFI_OUT_OF_RESOURCES);
}

TEST_F(PeiCoreDoubleTest, FaultsHitTheChosenCallsOnly) {
  void *List = nullptr;
  Core().FailService(PeiService::GetHobList, EFI_DEVICE_ERROR, 1, 1);
  EXPECT_EQ(Table()->GetHobList(Services(), &List), EFI_SUCCESS);
  EXPECT_EQ(Table()->GetHobList(Services(), &List), EFI_DEVICE_ERROR);
  EXPECT_EQ(Table()->GetHobList(Services(), &List), EFI_SUCCESS);
  EXPECT_EQ(Core().Calls(PeiService::GetHobList), 3u);

  // A failed call changes nothing, unless asked to leave a stale output behind.
  const std::vector<UINT8> Before = Core().HobListBytes();
  int Stale = 0;
  void *Hob = nullptr;
  // Skips no calls, fails one, and writes the address of Stale to the output, to catch callers
  // that use an output without checking the status.
  Core().FailService(PeiService::CreateHob, EFI_OUT_OF_RESOURCES, 0, 1, &Stale);
  EXPECT_EQ(Table()->CreateHob(Services(), 4, 32, &Hob), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(Hob, &Stale);
  EXPECT_EQ(Core().HobListBytes(), Before);
}

EFI_STATUS EFIAPI Forward(const EFI_PEI_SERVICES **, EFI_STATUS_CODE_TYPE Type,
                          EFI_STATUS_CODE_VALUE, UINT32, const EFI_GUID *,
                          const EFI_STATUS_CODE_DATA *) {
  // The answer depends on Type alone, so the two different results below prove that the PPI's own
  // status is passed back.
  return Type == 1 ? EFI_SUCCESS : EFI_DEVICE_ERROR;
}

TEST_F(PeiCoreDoubleTest, ReportStatusCodeGoesToTheProgressCodePpi) {
  // With no progress code PPI installed yet there is nobody to forward to.
  EXPECT_EQ(Core().ReportStatusCode(1, 0x03031005), EFI_NOT_AVAILABLE_YET);
  static const EFI_PEI_PROGRESS_CODE_PPI Ppi = {Forward};
  static const EFI_PEI_PPI_DESCRIPTOR Descriptor = {
      EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST, &gEfiPeiStatusCodePpiGuid,
      const_cast<EFI_PEI_PROGRESS_CODE_PPI *>(&Ppi)};
  ASSERT_EQ(Table()->InstallPpi(Services(), &Descriptor), EFI_SUCCESS);
  EXPECT_EQ(Core().ReportStatusCode(1, 0x03031005), EFI_SUCCESS);
  EXPECT_EQ(Core().ReportStatusCode(2, 0x03031005), EFI_DEVICE_ERROR);
}

TEST_F(PeiCoreDoubleTest, ForeignServicesPointerIsCaught) {
  // Copy holds the right table address but lies at a different place, so looking only through the
  // pointer would not reveal the difference; the double has to compare the pointer itself.
  const EFI_PEI_SERVICES *Copy = Table();
  void *List = nullptr;
  EXPECT_THROW(Table()->GetHobList(&Copy, &List), std::logic_error);
}

}  // namespace
