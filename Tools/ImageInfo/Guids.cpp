/*
 * Keeps a compile-time table that gives known GUIDs a name and a kind, and turns GUIDs and kinds
 * into text. The table's registry-form strings go through ParseGuid while compiling, so a lookup
 * at run time only compares 16 raw bytes. The table is constant and lives as long as the program,
 * so the pointers and spans handed out stay valid and the functions can be called in any order.
 */
#include "Guids.h"

#include <cstdio>

namespace keru::tools {

namespace {

// Being consteval, this can run only during compilation, where reaching the throw is an error. A
// mistyped GUID therefore stops the build instead of becoming a row that no lookup matches.
consteval GuidBytes G(const char *Text) {
  const auto Bytes = ParseGuid(Text);
  if (!Bytes) {
    throw "malformed GUID text";  // makes the table fail to compile
  }
  return *Bytes;
}

// Bytes are held in memory order, not text order: the first row,
// 0065D394-9951-4144-82A3-0AFC8579C251, is stored as 94 D3 65 00, 51 99, 44 41, then 82 A3 0A FC
// 85 79 C2 51. The grouping by kind is for readers only, since FindKnownGuid goes by the bytes
// alone.
constexpr KnownGuid kKnownGuids[] = {
    // PPIs published or located by the PEI modules.
    {G("0065D394-9951-4144-82A3-0AFC8579C251"), "EFI_PEI_RSC_HANDLER_PPI", GuidKind::Ppi, false},
    {G("229832D3-7A30-4B36-B827-F40CB7D45436"), "EFI_PEI_PROGRESS_CODE_PPI", GuidKind::Ppi, false},
    {G("6D582DBC-DB85-4514-8FCC-5ADF6227B147"), "EFI_PEI_S3_RESUME2_PPI", GuidKind::Ppi, false},
    {G("268F33A9-CCCD-48BE-8817-86053AC32ED6"), "EFI_PEI_MM_ACCESS_PPI", GuidKind::Ppi, false},
    {G("AE933E1C-CC47-4E38-8F0E-E2F61D2605DF"), "EFI_PEI_SMM_COMMUNICATION_PPI", GuidKind::Ppi,
     false},
    {G("605EA650-C65C-42E1-BA80-91A52AB618C6"), "EFI_PEI_END_OF_PEI_PHASE_PPI", GuidKind::Ppi,
     false},
    {G("88C9D306-0900-4EB5-8260-3E2DBEDA1F89"), "BootScriptDone", GuidKind::Ppi, false},
    {G("8F9D4825-797D-48FC-8471-845025792EF6"), "S3SmmInitDone", GuidKind::Ppi, false},
    // Protocols: the two that cfgpanel installs, and the services it uses.
    {G("09576E91-6D3F-11D2-8E39-00A0C969723B"), "EFI_DEVICE_PATH_PROTOCOL", GuidKind::Protocol,
     true},
    {G("330D4706-F2A0-4E4F-A369-B66FA8D54385"), "EFI_HII_CONFIG_ACCESS_PROTOCOL",
     GuidKind::Protocol, true},
    {G("0379BE4E-D706-437D-B037-EDB82FB772A4"), "EFI_DEVICE_PATH_UTILITIES_PROTOCOL",
     GuidKind::Protocol, false},
    {G("11B34006-D85B-4D0A-A290-D5A571310EF7"), "PCD_PROTOCOL", GuidKind::Protocol, false},
    {G("9042A9DE-23DC-4A38-96FB-7ADED080516A"), "EFI_GRAPHICS_OUTPUT_PROTOCOL", GuidKind::Protocol,
     false},
    {G("EF9FC172-A1B2-4693-B327-6D32FC416042"), "EFI_HII_DATABASE_PROTOCOL", GuidKind::Protocol,
     false},
    {G("0FD96974-23AA-4CDC-B9CB-98D17750322A"), "EFI_HII_STRING_PROTOCOL", GuidKind::Protocol,
     false},
    {G("587E72D7-CC50-4F79-8209-CA291FC1A10F"), "EFI_HII_CONFIG_ROUTING_PROTOCOL",
     GuidKind::Protocol, false},
    {G("5B1B31A1-9562-11D2-8E3F-00A0C969723B"), "EFI_LOADED_IMAGE_PROTOCOL", GuidKind::Protocol,
     false},
    // HOBs that later phases receive.
    {G("E701458C-4900-4CA5-B772-3D37949F7927"), "HandlerTable", GuidKind::Hob, false},
    {G("060CC026-4C0D-4DDA-8F41-595FEF00A502"), "MemoryLog", GuidKind::Hob, false},
    // The S3 resume's lock boxes, SMM signals and status code caller.
    {G("AF9FFD67-EC10-488A-9DFC-6CBF5EE22C2E"), "S3ContextAddressGuid", GuidKind::LockBox, false},
    {G("0EF98D3A-3E33-497A-A401-77BE3EB74F38"), "S3ContextGuid", GuidKind::LockBox, false},
    {G("3079818C-46D4-4A73-AEF3-E3E46CF1EEDB"), "ExecutorVariableAddressGuid", GuidKind::LockBox,
     false},
    {G("79CB58C4-AC51-442F-AFD7-98E47D2E9908"), "ExecutorContextGuid", GuidKind::LockBox, false},
    {G("96F5296D-05F7-4F3C-8467-E456890E0CB5"), "EndOfS3ResumeGuid", GuidKind::SmmEvent, false},
    {G("89E549B0-7CFE-449D-9BA3-10D8B2312D71"), "WakebootCallerId", GuidKind::StatusCodeCaller,
     false},
    // The settings form.
    {G("7235C51C-0C80-4CAB-87AC-3B084A6304B1"), "PlatformSettingsGuid", GuidKind::FormSet, false},
    {G("D9DCC5DF-4007-435E-9098-8970935504B2"), "SettingsPackageListGuid", GuidKind::PackageList,
     false},
    {G("0F0B1735-87A0-4193-B266-538C38AF48CE"), "IfrExtensionGuid", GuidKind::IfrExtension, false},
    {G("93039971-8545-4B04-B45E-32EB8326040E"), "EFI_HII_PLATFORM_SETUP_FORMSET_GUID",
     GuidKind::FormSetClass, false},
};

}  // namespace

// Undoes the byte order of ParseGuid by printing indices 3 2 1 0, 5 4, 7 6 and then 8 to 15.
// Lower-case text that was parsed comes back in upper case.
std::string GuidText(const GuidBytes &B) {
  // The text takes 32 digits, 4 hyphens and a terminator, 37 bytes in all, so it is not cut.
  char Text[40];
  std::snprintf(Text, sizeof Text,
                "%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X", B[3], B[2],
                B[1], B[0], B[5], B[4], B[7], B[6], B[8], B[9], B[10], B[11], B[12], B[13], B[14],
                B[15]);
  return Text;
}

std::span<const KnownGuid> KnownGuids() {
  return kKnownGuids;
}

// Scans the table from the top, so if two rows had the same bytes the earlier one would win. The
// result points into the table and must not be freed; an unknown GUID gives null, which callers
// must test for.
const KnownGuid *FindKnownGuid(const GuidBytes &Bytes) {
  for (const KnownGuid &Known : kKnownGuids) {
    if (Known.Bytes == Bytes) {
      return &Known;
    }
  }
  return nullptr;
}

// The switch has no default, so a compiler that checks enum switches can point out a kind added
// without a name.
const char *KindName(GuidKind Kind) {
  switch (Kind) {
    case GuidKind::Ppi:
      return "PPI";
    case GuidKind::Protocol:
      return "protocol";
    case GuidKind::Hob:
      return "HOB";
    case GuidKind::LockBox:
      return "lock box";
    case GuidKind::SmmEvent:
      return "SMM signal";
    case GuidKind::StatusCodeCaller:
      return "caller id";
    case GuidKind::FormSet:
      return "form set";
    case GuidKind::PackageList:
      return "package list";
    case GuidKind::IfrExtension:
      return "IFR label";
    case GuidKind::FormSetClass:
      return "form set class";
  }
  // Reached only by a value that matches no enumerator, such as a cast integer.
  return "GUID";
}

}  // namespace keru::tools
