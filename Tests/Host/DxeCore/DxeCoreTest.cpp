// The DXE double's boot and runtime services: what the driver tests take for granted.
#include <Host/Testing/DxeTest.h>

#include <cstring>

namespace {

using keru::test::DxeTest;
using keru::test::Narrow;
using keru::test::PackageListBytes;
using keru::test::StringPackage;

// The two GUIDs are only labels. They name protocols here, and kAlpha also serves as a variable
// vendor and as a package list GUID. Several tests use kBeta for the lookup that has to fail.
constexpr EFI_GUID kAlpha = {0xA1, 0, 0, {0, 0, 0, 0, 0, 0, 0, 1}};
constexpr EFI_GUID kBeta = {0xB2, 0, 0, {0, 0, 0, 0, 0, 0, 0, 2}};

class DxeCoreTest : public DxeTest {
 protected:
  EFI_BOOT_SERVICES *Bs() { return Core().BootServices(); }

  // Records the task priority level each notification runs at, so the size of the vector is the
  // number of runs and its elements are their levels. It has to be static to fit the plain
  // function pointer CreateEvent takes, and the vector passed as Context must outlive the event.
  static void EFIAPI CountCall(EFI_EVENT Event, void *Context) {
    auto *Seen = static_cast<std::vector<EFI_TPL> *>(Context);
    Seen->push_back(DxeCore().CurrentTpl());
  }
  // CountCall has no fixture object to ask, so the core is reached through the active instance.
  // The pointer is dereferenced unchecked: a core must be active whenever a notification runs.
  static dxe::DxeCore &DxeCore() { return *dxe::DxeCore::Active(); }
};

TEST_F(DxeCoreTest, InstallMultipleIsAllOrNone) {
  // Interfaces are opaque pointers to the core, so the values of A and B don't matter, only that
  // their addresses differ.
  int A = 0, B = 0;
  EFI_HANDLE Handle = nullptr;
  ASSERT_EQ(Bs()->InstallMultipleProtocolInterfaces(&Handle, &kAlpha, &A, nullptr), EFI_SUCCESS);
  // The second pair is already there: the first is not installed either.
  EXPECT_EQ(Bs()->InstallMultipleProtocolInterfaces(&Handle, &kBeta, &B, &kAlpha, &A, nullptr),
            EFI_INVALID_PARAMETER);
  // kBeta was the first pair of the refused call and valid by itself, so its absence shows that
  // the earlier pair was rolled back.
  EXPECT_FALSE(Core().HasProtocol(Handle, kBeta));
  // The same GUID twice in one call.
  EFI_HANDLE Fresh = nullptr;
  EXPECT_EQ(Bs()->InstallMultipleProtocolInterfaces(&Fresh, &kBeta, &B, &kBeta, &A, nullptr),
            EFI_INVALID_PARAMETER);
  // The first pair alone would have created a handle. Fresh must still be null, or the caller
  // would hold a handle that carries nothing.
  EXPECT_EQ(Fresh, nullptr);
  // An identical device path on another handle.
  const UINT8 Path[] = {0x7F, 0xFF, 0x04, 0x00};
  // Same bytes at another address, so the duplicate can only be found by comparing the contents of
  // the path, not the pointers.
  UINT8 SamePath[] = {0x7F, 0xFF, 0x04, 0x00};
  ASSERT_EQ(
      Bs()->InstallMultipleProtocolInterfaces(&Handle, &gEfiDevicePathProtocolGuid, Path, nullptr),
      EFI_SUCCESS);
  // The kBeta pair comes before the path on purpose: a core that installs pair by pair would
  // already have created a handle for it when the path is refused.
  EXPECT_EQ(Bs()->InstallMultipleProtocolInterfaces(&Fresh, &kBeta, &B, &gEfiDevicePathProtocolGuid,
                                                    SamePath, nullptr),
            EFI_ALREADY_STARTED);
  EXPECT_EQ(Fresh, nullptr);
}

// What an operating system's loader asks: the handles of a protocol (size first), and the
// handle whose device path starts the one it looks for, by whole nodes.
TEST_F(DxeCoreTest, LocateHandleSizesFirstAndLocateDevicePathTakesTheLongestWholeNodePrefix) {
  int A = 0, B = 0;
  UINTN Size = 0;
  // Without a matching handle the answer is EFI_NOT_FOUND even though the buffer is empty too.
  // EFI_BUFFER_TOO_SMALL is kept for when there is something to return.
  EXPECT_EQ(Bs()->LocateHandle(ByProtocol, &kAlpha, nullptr, &Size, nullptr), EFI_NOT_FOUND);
  EFI_HANDLE First = nullptr, Second = nullptr;
  ASSERT_EQ(Core().InstallProtocol(&First, kAlpha, &A), EFI_SUCCESS);
  ASSERT_EQ(Core().InstallProtocol(&Second, kAlpha, &B), EFI_SUCCESS);
  EXPECT_EQ(Bs()->LocateHandle(ByProtocol, &kAlpha, nullptr, &Size, nullptr), EFI_BUFFER_TOO_SMALL);
  // Size now holds the bytes needed for two handles and goes unchanged into the next call as the
  // size of Found, so this has to be an ASSERT.
  ASSERT_EQ(Size, 2 * sizeof(EFI_HANDLE));
  EFI_HANDLE Found[2] = {};
  ASSERT_EQ(Bs()->LocateHandle(ByProtocol, &kAlpha, nullptr, &Size, Found), EFI_SUCCESS);
  // The handles come back in the order they were created.
  EXPECT_EQ(Found[0], First);
  EXPECT_EQ(Found[1], Second);

  // Vendor node A (8 bytes), vendor node B (8 bytes), end; First has A/End, Second A/B/End.
  const UINT8 Short[] = {1, 4, 8, 0, 0xAA, 0, 0, 0, 0x7F, 0xFF, 4, 0};
  const UINT8 Long[] = {1, 4, 8, 0, 0xAA, 0, 0, 0, 1, 4, 8, 0, 0xBB, 0, 0, 0, 0x7F, 0xFF, 4, 0};
  ASSERT_EQ(Core().InstallProtocol(&First, gEfiDevicePathProtocolGuid, (void *)Short), EFI_SUCCESS);
  ASSERT_EQ(Core().InstallProtocol(&Second, gEfiDevicePathProtocolGuid, (void *)Long), EFI_SUCCESS);
  // Nodes A, B, C and an end node: 8 + 8 + 8 + 4 = 28 bytes. First matches the 8 bytes of A,
  // Second the 16 bytes of A and B, so Second wins and Path is moved on to C at offset 16. The end
  // nodes of the installed paths take no part in the match.
  UINT8 Searched[] = {1, 4, 8, 0, 0xAA, 0, 0,    0, 1, 4, 8,    0,    0xBB, 0,
                      0, 0, 1, 4, 8,    0, 0xCC, 0, 0, 0, 0x7F, 0xFF, 4,    0};
  auto *Path = reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(Searched);
  EFI_HANDLE Device = nullptr;
  ASSERT_EQ(Bs()->LocateDevicePath(&kAlpha, &Path, &Device), EFI_SUCCESS);
  EXPECT_EQ(Device, Second);
  EXPECT_EQ(reinterpret_cast<UINT8 *>(Path), Searched + 16);
  // Only handles with the protocol count.
  Path = reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(Searched);
  EXPECT_EQ(Bs()->LocateDevicePath(&kBeta, &Path, &Device), EFI_NOT_FOUND);
  // A path whose first node differs matches nothing.
  Searched[4] = 0xAB;
  // Byte 4 is the first one after the 4-byte header of node A. Type, subtype and length still
  // agree, so the payload has to be compared as well. Path was not reset after the failed lookup
  // above, which must have left it at the start of Searched.
  EXPECT_EQ(Bs()->LocateDevicePath(&kAlpha, &Path, &Device), EFI_NOT_FOUND);
}

TEST_F(DxeCoreTest, UninstallMultipleIsAllOrNone) {
  int A = 0, B = 0, Other = 0;
  EFI_HANDLE Handle = nullptr;
  ASSERT_EQ(Bs()->InstallMultipleProtocolInterfaces(&Handle, &kAlpha, &A, &kBeta, &B, nullptr),
            EFI_SUCCESS);
  // Another interface under the same GUID is not what was installed.
  EXPECT_EQ(Bs()->UninstallMultipleProtocolInterfaces(Handle, &kAlpha, &A, &kBeta, &Other, nullptr),
            EFI_INVALID_PARAMETER);
  // The kAlpha pair matched and came first, yet both interfaces are still there: a mismatch in a
  // later pair undoes the earlier removals.
  EXPECT_EQ(Core().InterfaceCount(Handle), 2u);
  EXPECT_EQ(Bs()->UninstallMultipleProtocolInterfaces(Handle, &kAlpha, &A, &kBeta, &B, nullptr),
            EFI_SUCCESS);
  EXPECT_EQ(Core().InterfaceCount(Handle), 0u);
  void *Found = nullptr;
  // Removing the last interface destroys the handle, so the error is about the handle itself and
  // not EFI_NOT_FOUND for a missing protocol.
  EXPECT_EQ(Bs()->HandleProtocol(Handle, &kAlpha, &Found), EFI_INVALID_PARAMETER)
      << "the handle is gone";
}

TEST_F(DxeCoreTest, ARegistrationReturnsEveryInstanceOnceInInstallationOrder) {
  std::vector<EFI_TPL> Runs;
  EFI_EVENT Event = nullptr;
  ASSERT_EQ(Bs()->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, CountCall, &Runs, &Event),
            EFI_SUCCESS);
  int First = 1, Second = 2, Third = 3;
  EFI_HANDLE H1 = nullptr, H2 = nullptr, H3 = nullptr;
  // Installed before the registration exists, so it causes no signal, but the key must still
  // return it later.
  Core().InstallProtocol(&H1, kAlpha, &First);
  void *Key = nullptr;
  ASSERT_EQ(Bs()->RegisterProtocolNotify(&kAlpha, Event, &Key), EFI_SUCCESS);
  EXPECT_TRUE(Runs.empty()) << "registering does not signal";
  Core().InstallProtocol(&H2, kAlpha, &Second);
  // The notification has already run when InstallProtocol returns, once and at the level given to
  // CreateEvent.
  EXPECT_EQ(Runs, (std::vector<EFI_TPL>{TPL_CALLBACK}));

  void *Found = nullptr;
  // The key works as a cursor: each successful call moves it past one instance, here First, then
  // Second, and then nothing is left.
  ASSERT_EQ(Bs()->LocateProtocol(&kAlpha, Key, &Found), EFI_SUCCESS);
  EXPECT_EQ(Found, &First) << "instances present at registration come first";
  ASSERT_EQ(Bs()->LocateProtocol(&kAlpha, Key, &Found), EFI_SUCCESS);
  EXPECT_EQ(Found, &Second);
  EXPECT_EQ(Bs()->LocateProtocol(&kAlpha, Key, &Found), EFI_NOT_FOUND);
  // Without a key, always the first.
  ASSERT_EQ(Bs()->LocateProtocol(&kAlpha, nullptr, &Found), EFI_SUCCESS);
  EXPECT_EQ(Found, &First);

  // While the level is raised the notification waits.
  const EFI_TPL Old = Bs()->RaiseTPL(TPL_NOTIFY);
  // TPL_NOTIFY lies above the TPL_CALLBACK of the event, so the signal stays pending until
  // RestoreTPL lowers the level, and only then does Runs grow from 1 to 2.
  Core().InstallProtocol(&H3, kAlpha, &Third);
  EXPECT_EQ(Runs.size(), 1u);
  Bs()->RestoreTPL(Old);
  EXPECT_EQ(Runs.size(), 2u);

  // Closing the event ends the registration.
  ASSERT_EQ(Bs()->CloseEvent(Event), EFI_SUCCESS);
  EXPECT_EQ(Core().Registrations(), 0u);
  // Third was never fetched through Key, so a live registration would return it here.
  // EFI_NOT_FOUND therefore comes from the closed event, not from a cursor at its end.
  EXPECT_EQ(Bs()->LocateProtocol(&kAlpha, Key, &Found), EFI_NOT_FOUND);
  EXPECT_EQ(Bs()->SignalEvent(Event), EFI_INVALID_PARAMETER);
}

TEST_F(DxeCoreTest, VariablesFollowTheServiceRulesAndOnlyNonVolatileOnesSurviveAReboot) {
  EFI_RUNTIME_SERVICES *Rt = Core().RuntimeServices();
  const UINT32 Data = 0x12345678;
  // Attributes are bits: 1 non-volatile, 2 boot service access, 4 runtime access. 7 is all three
  // and survives the reboot, while 2 is volatile. Runtime access without boot service access is
  // refused below.
  EXPECT_EQ(Rt->SetVariable(u"Kept", &kAlpha, 7, 4, &Data), EFI_SUCCESS);
  EXPECT_EQ(Rt->SetVariable(u"Lost", &kAlpha, 2, 4, &Data), EFI_SUCCESS);
  EXPECT_EQ(Rt->SetVariable(u"Bad", &kAlpha, EFI_VARIABLE_RUNTIME_ACCESS, 4, &Data),
            EFI_INVALID_PARAMETER);
  // 3 drops the runtime access bit of the stored 7. An existing variable can't be rewritten with
  // other attributes, even when the data is the same.
  EXPECT_EQ(Rt->SetVariable(u"Kept", &kAlpha, 3, 4, &Data), EFI_INVALID_PARAMETER)
      << "attributes changed";
  UINTN Size = 0;
  EXPECT_EQ(Rt->GetVariable(u"Kept", &kAlpha, nullptr, &Size, nullptr), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(Size, 4u);
  // The vendor GUID is part of a variable's identity, so the same name under kBeta is another
  // variable.
  EXPECT_EQ(Rt->GetVariable(u"Kept", &kBeta, nullptr, &Size, nullptr), EFI_NOT_FOUND);

  Reboot();
  // The table is fetched again because a pointer taken before the reboot must not be used after
  // it.
  Rt = Core().RuntimeServices();
  UINT32 Read = 0;
  Size = sizeof(Read);
  UINT32 Attributes = 0;
  EXPECT_EQ(Rt->GetVariable(u"Kept", &kAlpha, &Attributes, &Size, &Read), EFI_SUCCESS);
  EXPECT_EQ(Read, Data);
  EXPECT_EQ(Attributes, 7u);
  EXPECT_EQ(Rt->GetVariable(u"Lost", &kAlpha, nullptr, &Size, &Read), EFI_NOT_FOUND);
  // Size 0 deletes.
  EXPECT_EQ(Rt->SetVariable(u"Kept", &kAlpha, 7, 0, nullptr), EFI_SUCCESS);
  // The deleting call passed the stored attributes, 7, so it does not run into the rule on changed
  // attributes.
  EXPECT_EQ(Rt->GetVariable(u"Kept", &kAlpha, nullptr, &Size, &Read), EFI_NOT_FOUND);
}

TEST_F(DxeCoreTest, PoolAccountingSeesLeaksForeignFreesAndOverruns) {
  void *Buffer = nullptr;
  ASSERT_EQ(Bs()->AllocatePool(EfiBootServicesData, 24, &Buffer), EFI_SUCCESS);
  EXPECT_EQ(Core().LivePoolBuffers(), 1u);
  EXPECT_EQ(Core().LivePoolBytes(), 24u);
  // Index 24 is just behind the 24 requested bytes. The overrun can be noticed only because the
  // value written differs from what the pool keeps there.
  static_cast<UINT8 *>(Buffer)[24] = 0;  // one byte past the end
  EXPECT_FALSE(Core().PoolIntact());
  // Freeing a damaged buffer still succeeds and only adds to the fault count, so the buffer is
  // gone and the next free of it is a double one.
  EXPECT_EQ(Bs()->FreePool(Buffer), EFI_SUCCESS);
  EXPECT_EQ(Bs()->FreePool(Buffer), EFI_INVALID_PARAMETER) << "double free";
  int Stack = 0;
  EXPECT_EQ(Bs()->FreePool(&Stack), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Core().LivePoolBuffers(), 0u);
  EXPECT_EQ(Core().PoolFaults(),
            4u);  // the overrun seen by the check and by the free, two bad frees
  Reboot();       // the faults were the point of this test
}

TEST_F(DxeCoreTest, PoolKeepsCountOfTheMemoryTypesItHandedOut) {
  void *Boot = nullptr;
  void *Runtime = nullptr;
  void *Refused = nullptr;
  ASSERT_EQ(Bs()->AllocatePool(EfiBootServicesData, 8, &Boot), EFI_SUCCESS);
  ASSERT_EQ(Bs()->AllocatePool(EfiRuntimeServicesData, 8, &Runtime), EFI_SUCCESS);
  // EfiConventionalMemory is the type of free memory, so it can't be asked for as the type of an
  // allocation.
  EXPECT_EQ(Bs()->AllocatePool(EfiConventionalMemory, 8, &Refused), EFI_INVALID_PARAMETER);
  Core().FailService(dxe::Service::AllocatePool, EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(Bs()->AllocatePool(EfiBootServicesData, 8, &Refused), EFI_OUT_OF_RESOURCES);

  // Only what was handed out counts, each under the type asked for.
  EXPECT_EQ(Core().PoolAllocations(EfiBootServicesData), 1u);
  EXPECT_EQ(Core().PoolAllocations(EfiRuntimeServicesData), 1u);
  EXPECT_EQ(Core().PoolAllocations(EfiConventionalMemory), 0u);
  Bs()->FreePool(Boot);
  Bs()->FreePool(Runtime);
}

TEST_F(DxeCoreTest, FailureInjectionSkipsThenFailsTheGivenNumberOfCalls) {
  // The last two arguments are the calls to let through and the calls to fail: with 1 and 2, call
  // 0 succeeds, calls 1 and 2 fail and call 3 succeeds again.
  Core().FailService(dxe::Service::AllocatePool, EFI_OUT_OF_RESOURCES, 1, 2);
  void *Buffers[4] = {};
  const EFI_STATUS Expected[] = {EFI_SUCCESS, EFI_OUT_OF_RESOURCES, EFI_OUT_OF_RESOURCES,
                                 EFI_SUCCESS};
  for (int Index = 0; Index < 4; ++Index) {
    EXPECT_EQ(Bs()->AllocatePool(EfiBootServicesData, 8, &Buffers[Index]), Expected[Index])
        << "call " << Index;
  }
  EXPECT_EQ(Buffers[1], nullptr);
  // Calls counts the injected failures too, unlike PoolAllocations, which counts only buffers
  // handed out.
  EXPECT_EQ(Core().Calls(dxe::Service::AllocatePool), 4u);
  Bs()->FreePool(Buffers[0]);
  Bs()->FreePool(Buffers[3]);
}

TEST_F(DxeCoreTest, StringsShareOneIdSpaceAcrossLanguages) {
  auto List = PackageListBytes(
      kAlpha, {StringPackage("en-US", {"One", "Two"}), StringPackage("fr-FR", {"Un"})});
  EFI_HII_HANDLE Handle = nullptr;
  ASSERT_EQ(Core().HiiDatabase()->NewPackageList(
                Core().HiiDatabase(), reinterpret_cast<EFI_HII_PACKAGE_LIST_HEADER *>(List.data()),
                nullptr, &Handle),
            EFI_SUCCESS);
  EFI_HII_STRING_PROTOCOL *Strings = Core().HiiString();
  CHAR8 Languages[32];
  UINTN Size = 0;
  EXPECT_EQ(Strings->GetLanguages(Strings, Handle, Languages, &Size), EFI_BUFFER_TOO_SMALL);
  // Eleven characters for "en-US;fr-FR" and one for the terminating null. The next call passes
  // this size back in.
  EXPECT_EQ(Size, 12u);
  ASSERT_EQ(Strings->GetLanguages(Strings, Handle, Languages, &Size), EFI_SUCCESS);
  EXPECT_STREQ(Languages, "en-US;fr-FR");

  EFI_STRING_ID Id = 0;
  ASSERT_EQ(Strings->NewString(Strings, Handle, &Id, "fr-FR", nullptr, u"Trois", nullptr),
            EFI_SUCCESS);
  // French has only id 1 so far, but English already uses 1 and 2, so the new string gets 3 and
  // French is left with a gap at 2.
  EXPECT_EQ(Id, 3);
  ASSERT_EQ(Strings->SetString(Strings, Handle, 3, "en-US", u"Three", nullptr), EFI_SUCCESS);
  // SetString only fills ids that NewString or the package list has given out, and 4 is not one
  // yet. The next call creates it, together with a new language.
  EXPECT_EQ(Strings->SetString(Strings, Handle, 4, "en-US", u"Four", nullptr), EFI_NOT_FOUND);
  ASSERT_EQ(Strings->NewString(Strings, Handle, &Id, "de-DE", nullptr, u"Vier", nullptr),
            EFI_SUCCESS);
  EXPECT_EQ(Id, 4);

  // Gives the text, or the low byte of the status in angle brackets, which drops the error bit:
  // EFI_NOT_FOUND reads "<14>" and EFI_INVALID_LANGUAGE "<32>". TextSize is in bytes, not
  // characters.
  auto Get = [&](const char *Language, EFI_STRING_ID StringId) {
    CHAR16 Text[16];
    UINTN TextSize = sizeof(Text);
    const EFI_STATUS Status =
        Strings->GetString(Strings, Language, Handle, StringId, Text, &TextSize, nullptr);
    return Status == EFI_SUCCESS ? Narrow(Text) : "<" + std::to_string(Status & 0xFF) + ">";
  };
  EXPECT_EQ(Get("en-US", 2), "Two");
  EXPECT_EQ(Get("en-US", 3), "Three");
  EXPECT_EQ(Get("fr-FR", 2), "<14>") << "skipped id";
  EXPECT_EQ(Get("fr-FR", 3), "Trois");
  EXPECT_EQ(Get("de-DE", 4), "Vier");
  EXPECT_EQ(Get("it-IT", 1), "<32>") << "no such language";
  EXPECT_EQ(Core().HiiDatabase()->RemovePackageList(Core().HiiDatabase(), Handle), EFI_SUCCESS);
  EXPECT_EQ(Core().HiiDatabase()->RemovePackageList(Core().HiiDatabase(), Handle), EFI_NOT_FOUND);
}

}  // namespace
