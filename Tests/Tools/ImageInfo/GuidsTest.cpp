// The reader's GUID table: well-formed, without duplicates, and in agreement with the GUIDs
// that the modules are compiled with.
#include <Guids.h>

#include <Guid/AcpiS3Context.h>
#include <Guid/HandlerTable.h>
#include <Guid/HiiPlatformSetupFormset.h>
#include <Guid/IfrExtension.h>
#include <Guid/MemoryLog.h>
#include <Guid/S3Events.h>
#include <Ppi/EndOfPeiPhase.h>
#include <Ppi/MmAccess.h>
#include <Ppi/ReportStatusCodeHandler.h>
#include <Ppi/S3Resume2.h>
#include <Ppi/SmmCommunication.h>
#include <Ppi/StatusCode.h>
#include <Protocol/DevicePath.h>
#include <Protocol/DevicePathUtilities.h>
#include <Protocol/GraphicsOutput.h>
#include <Protocol/HiiConfigAccess.h>
#include <Protocol/HiiConfigRouting.h>
#include <Protocol/HiiDatabase.h>
#include <Protocol/HiiString.h>
#include <Protocol/LoadedImage.h>
#include <Protocol/Pcd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <set>

namespace {

using namespace keru::tools;

// Tests the GUID table and its text conversion in three ways: parsing and printing, the table's
// own consistency, and agreement with the constants in the firmware headers. All comparisons are
// made on the 16 bytes as they lie in memory, so the parser's byte order is what lets text, table
// and compiled constants be matched.
TEST(GuidsTest, ParsesRegistryFormIntoMemoryOrder) {
  // The first three groups are little-endian numbers, so 7235c51c becomes 1C C5 35 72 and 0c80
  // becomes 80 0C. The last eight bytes keep the order of the text. Lower case is accepted, and
  // GuidText prints upper case.
  const auto Bytes = ParseGuid("7235c51c-0c80-4cab-87ac-3b084a6304b1");
  ASSERT_TRUE(Bytes);
  const GuidBytes Expected = {0x1C, 0xC5, 0x35, 0x72, 0x80, 0x0C, 0xAB, 0x4C,
                              0x87, 0xAC, 0x3B, 0x08, 0x4A, 0x63, 0x04, 0xB1};
  EXPECT_EQ(*Bytes, Expected);
  EXPECT_EQ(GuidText(*Bytes), "7235C51C-0C80-4CAB-87AC-3B084A6304B1");
}

TEST(GuidsTest, RejectsMalformedText) {
  // In turn: empty text, a digit short, a 0 where the first dash belongs, a last character that is
  // not hexadecimal, and braces around a GUID that is a digit short. The third and fourth have the
  // right length of 36, so a check of the length alone would let them through.
  for (const char *Text :
       {"", "7235C51C-0C80-4CAB-87AC-3B084A6304B", "7235C51C00C80-4CAB-87AC-3B084A6304B1",
        "7235C51C-0C80-4CAB-87AC-3B084A6304BG", "{7235C51C-0C80-4CAB-87AC-3B084A6304B}"}) {
    EXPECT_FALSE(ParseGuid(Text)) << Text;
  }
}

TEST(GuidsTest, TableHasNoDuplicates) {
  std::set<GuidBytes> Seen;
  std::set<std::string> Names;
  // Known must be a reference: the lookup below is compared by address, and a copy would never
  // match.
  for (const KnownGuid &Known : KnownGuids()) {
    // insert reports false in second when the value is already in the set, so the entry named in
    // the failure is the later of the two.
    EXPECT_TRUE(Seen.insert(Known.Bytes).second) << Known.Name;
    EXPECT_TRUE(Names.insert(Known.Name).second) << Known.Name;
    // The lookup must lead back to this very entry, not merely to one with equal contents.
    EXPECT_EQ(FindKnownGuid(Known.Bytes), &Known);
  }
}

// Pairs a constant from a header with the name the table should give it. The pointer is not owned.
struct CompiledGuid {
  const EFI_GUID *Guid;
  const char *TableName;
};

// The check runs one way: each constant listed here must be in the table under its name, but an
// entry of the table that is absent from this list goes unnoticed. A GUID newly used by a module
// therefore needs a row here to be covered.
TEST(GuidsTest, AgreesWithTheModulesHeaders) {
  const CompiledGuid Compiled[] = {
      {&gEfiPeiRscHandlerPpiGuid, "EFI_PEI_RSC_HANDLER_PPI"},
      {&gEfiPeiStatusCodePpiGuid, "EFI_PEI_PROGRESS_CODE_PPI"},
      {&EFI_PEI_S3_RESUME2_PPI_GUID, "EFI_PEI_S3_RESUME2_PPI"},
      {&EFI_PEI_MM_ACCESS_PPI_GUID, "EFI_PEI_MM_ACCESS_PPI"},
      {&EFI_PEI_SMM_COMMUNICATION_PPI_GUID, "EFI_PEI_SMM_COMMUNICATION_PPI"},
      {&EFI_PEI_END_OF_PEI_PHASE_PPI_GUID, "EFI_PEI_END_OF_PEI_PHASE_PPI"},
      {&BootScriptDoneGuid, "BootScriptDone"},
      {&S3SmmInitDoneGuid, "S3SmmInitDone"},
      {&EndOfS3ResumeGuid, "EndOfS3ResumeGuid"},
      {&gEfiDevicePathProtocolGuid, "EFI_DEVICE_PATH_PROTOCOL"},
      {&gEfiHiiConfigAccessProtocolGuid, "EFI_HII_CONFIG_ACCESS_PROTOCOL"},
      {&gEfiDevicePathUtilitiesProtocolGuid, "EFI_DEVICE_PATH_UTILITIES_PROTOCOL"},
      {&gPcdProtocolGuid, "PCD_PROTOCOL"},
      {&gEfiGraphicsOutputProtocolGuid, "EFI_GRAPHICS_OUTPUT_PROTOCOL"},
      {&gEfiHiiDatabaseProtocolGuid, "EFI_HII_DATABASE_PROTOCOL"},
      {&gEfiHiiStringProtocolGuid, "EFI_HII_STRING_PROTOCOL"},
      {&gEfiHiiConfigRoutingProtocolGuid, "EFI_HII_CONFIG_ROUTING_PROTOCOL"},
      {&gEfiLoadedImageProtocolGuid, "EFI_LOADED_IMAGE_PROTOCOL"},
      {&HandlerTableGuid, "HandlerTable"},
      {&MemoryLogGuid, "MemoryLog"},
      {&S3ContextAddressGuid, "S3ContextAddressGuid"},
      {&S3ContextGuid, "S3ContextGuid"},
      {&ExecutorVariableAddressGuid, "ExecutorVariableAddressGuid"},
      {&ExecutorContextGuid, "ExecutorContextGuid"},
      {&IfrExtensionGuid, "IfrExtensionGuid"},
      {&EFI_HII_PLATFORM_SETUP_FORMSET_GUID, "EFI_HII_PLATFORM_SETUP_FORMSET_GUID"},
  };
  for (const CompiledGuid &Entry : Compiled) {
    GuidBytes Bytes;
    // EFI_GUID is a struct of integers and GuidBytes an array of bytes, so the object is copied as
    // it lies in memory. On a little-endian host this gives the same order that ParseGuid
    // produces.
    std::memcpy(Bytes.data(), Entry.Guid, 16);
    const KnownGuid *Known = FindKnownGuid(Bytes);
    // Fatal, because Known is dereferenced next.
    ASSERT_NE(Known, nullptr) << Entry.TableName << " " << GuidText(Bytes)
                              << " is not in the table";
    // Compares the characters; the two names are separate strings, and their addresses need not be
    // equal.
    EXPECT_STREQ(Known->Name, Entry.TableName);
  }
}

}  // namespace
