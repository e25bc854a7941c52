// The variable store's start: which area is current, what an interrupted update or reclaim
// left behind, and the records that cannot count. Every finding becomes a report line.
#include <Host/VariableStore/StoreLayout.h>

namespace varstore {

namespace {

// One report line being put together (no formatter library in the freestanding build).
struct Line {
  CHAR8 Text[192];
  UINT32 Length;

  Line &Add(const CHAR8 *Part) {
    while (*Part != 0 && Length + 1 < sizeof(Text)) {
      Text[Length++] = *Part++;
    }
    Text[Length] = 0;
    return *this;
  }
  Line &Decimal(UINT64 Value) {
    CHAR8 Digits[24];
    UINT32 Count = 0;
    do {
      Digits[Count++] = static_cast<CHAR8>('0' + Value % 10);
      Value /= 10;
    } while (Value != 0);
    CHAR8 Part[24];
    for (UINT32 Index = 0; Index < Count; ++Index) {
      Part[Index] = Digits[Count - 1 - Index];
    }
    Part[Count] = 0;
    return Add(Part);
  }
  Line &Hex(UINT64 Value) {
    CHAR8 Part[20] = {'0', 'x'};
    UINT32 Count = 2;
    UINT32 Shift = 60;
    while (Shift > 0 && ((Value >> Shift) & 0xF) == 0) {
      Shift -= 4;
    }
    for (;; Shift -= 4) {
      const UINT32 Digit = (Value >> Shift) & 0xF;
      Part[Count++] = static_cast<CHAR8>(Digit < 10 ? '0' + Digit : 'a' + Digit - 10);
      if (Shift == 0) {
        break;
      }
    }
    Part[Count] = 0;
    return Add(Part);
  }
  // A stored name, ASCII characters as they are and others as '?'.
  Line &Name(const CHAR16 *Name, UINT32 Characters) {
    Add("\"");
    for (UINT32 Index = 0; Index < Characters && Name[Index] != 0; ++Index) {
      const CHAR8 Character[2] = {
          static_cast<CHAR8>(Name[Index] >= 0x20 && Name[Index] < 0x7F ? Name[Index] : '?'), 0};
      Add(Character);
    }
    return Add("\"");
  }
};

struct Reporter {
  ReportLine Report;
  void *Context;

  Line Start() const {
    Line Text;
    Text.Length = 0;
    Text.Text[0] = 0;
    return Text.Add("variable store: ");
  }
  void Emit(const Line &Text) const {
    if (Report != nullptr) {
      Report(Context, Text.Text);
    }
  }
};

enum class AreaKind { Blank, Invalid, Receiving, Active, Obsolete };

struct AreaFound {
  AreaKind Kind;
  UINT32 Generation;
};

AreaFound Classify(const AreaHeader &Header, UINT64 AreaSize) {
  const auto *Bytes = reinterpret_cast<const UINT8 *>(&Header);
  bool Blank = true;
  for (UINT32 Index = 0; Index < sizeof(Header); ++Index) {
    Blank = Blank && Bytes[Index] == 0xFF;
  }
  if (Blank) {
    return {AreaKind::Blank, 0};
  }
  if (Header.Signature != kAreaSignature || Header.Version != kFormatVersion ||
      Header.AreaSize != AreaSize || Header.Checksum != AreaChecksum(Header) ||
      !StepDone(Header.State, kAreaReceiving)) {
    return {AreaKind::Invalid, 0};
  }
  if (StepDone(Header.State, kAreaObsolete)) {
    return {AreaKind::Obsolete, Header.Generation};
  }
  if (StepDone(Header.State, kAreaActive)) {
    return {AreaKind::Active, Header.Generation};
  }
  return {AreaKind::Receiving, Header.Generation};
}

const CHAR8 *KindText(AreaKind Kind) {
  switch (Kind) {
    case AreaKind::Blank:
      return "blank";
    case AreaKind::Invalid:
      return "not a store area";
    case AreaKind::Receiving:
      return "an unfinished copy";
    case AreaKind::Active:
      return "active";
    case AreaKind::Obsolete:
      return "obsolete";
  }
  return "";
}

bool GeometryUsable(const FlashDevice &Device) {
  if (Device.Read == nullptr || Device.Program == nullptr || Device.Erase == nullptr ||
      Device.BlockSize == 0 || Device.Size % (2ULL * Device.BlockSize) != 0) {
    return false;
  }
  const UINT64 AreaSize = Device.Size / 2;
  return AreaSize >= sizeof(AreaHeader) + kMaxRecordSize && AreaSize <= 0x80000000ULL;
}

bool Format(Store &Store) {
  Store.ActiveArea = 0;
  Store.Generation = 0;
  if (!EraseArea(Store, 0)) {
    return false;
  }
  AreaHeader Header;
  auto *Bytes = reinterpret_cast<UINT8 *>(&Header);
  for (UINT32 Index = 0; Index < sizeof(Header); ++Index) {
    Bytes[Index] = 0xFF;
  }
  Header.Signature = kAreaSignature;
  Header.State = 0xFF & ~kAreaReceiving;
  Header.Generation = 0;
  Header.AreaSize = static_cast<UINT32>(Store.AreaSize);
  Header.Version = kFormatVersion;
  Header.Checksum = AreaChecksum(Header);
  return ProgramArea(Store, 0, 0, &Header, sizeof(Header)) &&
         MarkState(Store, 0, __builtin_offsetof(AreaHeader, State), kAreaActive);
}

// Picks the current area (finishing a reclaim that was switched over), or formats. False
// when no area can be used.
bool SelectArea(Store &Store, const Reporter &Out) {
  AreaHeader Headers[2];
  if (!ReadArea(Store, 0, 0, &Headers[0], sizeof(AreaHeader)) ||
      !ReadArea(Store, 1, 0, &Headers[1], sizeof(AreaHeader))) {
    Out.Emit(Out.Start().Add("the device cannot be read: no variables this boot"));
    return false;
  }
  const AreaFound Found[2] = {Classify(Headers[0], Store.AreaSize),
                              Classify(Headers[1], Store.AreaSize)};
  const bool Active0 = Found[0].Kind == AreaKind::Active;
  const bool Active1 = Found[1].Kind == AreaKind::Active;
  if (Active0 && Active1) {
    // A reclaim was cut after its switch: the copy (one generation on) is current.
    const UINT32 Newer = Found[1].Generation == Found[0].Generation + 1 ? 1
                         : Found[0].Generation == Found[1].Generation + 1
                             ? 0
                             : (Found[1].Generation > Found[0].Generation ? 1 : 0);
    Store.ActiveArea = Newer;
    Store.Generation = Found[Newer].Generation;
    const bool Marked =
        MarkState(Store, 1 - Newer, __builtin_offsetof(AreaHeader, State), kAreaObsolete);
    Out.Emit(Out.Start()
                 .Add("both areas active (a reclaim was cut after its switch): area ")
                 .Decimal(Newer)
                 .Add(" kept, area ")
                 .Decimal(1 - Newer)
                 .Add(Marked ? " marked obsolete" : " could not be marked obsolete"));
    return true;
  }
  if (Active0 || Active1) {
    const UINT32 Current = Active0 ? 0 : 1;
    Store.ActiveArea = Current;
    Store.Generation = Found[Current].Generation;
    if (Found[1 - Current].Kind == AreaKind::Receiving) {
      Out.Emit(Out.Start()
                   .Add("area ")
                   .Decimal(1 - Current)
                   .Add(" holds a reclaim cut before its switch: rolled back, area ")
                   .Decimal(Current)
                   .Add(" stays current"));
    }
    return true;
  }
  Line Text = Out.Start();
  if (Found[0].Kind == AreaKind::Blank && Found[1].Kind == AreaKind::Blank) {
    Text.Add("blank device: formatting");
  } else {
    Text.Add("no current area (area 0: ")
        .Add(KindText(Found[0].Kind))
        .Add(", area 1: ")
        .Add(KindText(Found[1].Kind))
        .Add("): formatting");
  }
  Out.Emit(Text);
  Store.Formatted = true;
  if (!Format(Store)) {
    Out.Emit(Out.Start().Add("the device could not be formatted: no variables this boot"));
    return false;
  }
  return true;
}

// The record's name (terminated) and whether its checksum matches its header, name and data.
bool ReadRecordName(Store &Store, const RecordAt &Record, CHAR16 (&Name)[kMaxNameLength + 1]) {
  const bool Read = ReadArea(Store, Store.ActiveArea, Record.Offset + sizeof(RecordHeader), Name,
                             Record.Header.NameSize);
  if (!Read) {
    Name[0] = 0;
  }
  Name[Record.Header.NameSize / sizeof(CHAR16) - 1] = 0;
  return Read;
}

// The live record of the same variable before Record, if any.
bool EarlierLive(Store &Store, const RecordAt &Record, const CHAR16 *Name, RecordAt &Earlier) {
  RecordWalk Walk;
  StartWalk(Walk);
  RecordAt Candidate;
  while (NextRecord(Store, Walk, Candidate) && Candidate.Offset < Record.Offset) {
    if (IsLive(Candidate.Header) &&
        SameGuid(Candidate.Header.VendorGuid, Record.Header.VendorGuid) &&
        NameMatches(Store, Candidate, Name)) {
      Earlier = Candidate;
      return true;
    }
  }
  return false;
}

void Drop(Store &Store, const Reporter &Out, const RecordAt &Record, const CHAR8 *Why) {
  CHAR16 Name[kMaxNameLength + 1];
  ReadRecordName(Store, Record, Name);
  const bool Marked = MarkState(Store, Store.ActiveArea, Record.Offset, kRecordObsolete);
  Out.Emit(Out.Start()
               .Add("record ")
               .Name(Name, kMaxNameLength)
               .Add(" at ")
               .Hex(Record.Offset)
               .Add(" ")
               .Add(Why)
               .Add(Marked ? ": marked obsolete" : ": could not be marked obsolete"));
}

// Marks what cannot count: unfinished, damaged and superseded records.
void RepairRecords(Store &Store, const Reporter &Out) {
  RecordWalk Walk;
  StartWalk(Walk);
  RecordAt Record;
  while (NextRecord(Store, Walk, Record)) {
    const UINT8 State = Record.Header.State;
    if (StepDone(State, kRecordObsolete)) {
      continue;
    }
    if (!StepDone(State, kRecordDataValid)) {
      Drop(Store, Out, Record, "was never finished (an update was cut)");
      continue;
    }
    if (!IsLive(Record.Header)) {
      Drop(Store, Out, Record, "is in no state the store writes");
      continue;
    }
    if (!RecordIntact(Store, Record)) {
      Drop(Store, Out, Record, "fails its checksum");
      continue;
    }
    CHAR16 Name[kMaxNameLength + 1];
    ReadRecordName(Store, Record, Name);
    RecordAt Earlier;
    if (EarlierLive(Store, Record, Name, Earlier)) {
      Drop(Store, Out, Earlier, "has a later copy (an update was cut before it was marked)");
    }
  }
  if (Walk.Damaged) {
    Out.Emit(Out.Start()
                 .Add("a record header at ")
                 .Hex(Walk.End)
                 .Add(" cannot be stepped over (torn, or sizes past the area): the rest of the "
                      "area waits for the next reclaim"));
  } else if (!IsErased(Store, Store.ActiveArea, Walk.End, Store.AreaSize - Walk.End)) {
    Out.Emit(Out.Start()
                 .Add("bytes written after the last record at ")
                 .Hex(Walk.End)
                 .Add(": the rest of the area waits for the next reclaim"));
  }
}

}  // namespace

bool Initialize(Store *Target, const FlashDevice &Given, ReportLine Report, void *ReportContext) {
  Store &Store = *Target;
  // A copy first: Given may be Store's own record (a store settling after a failed write).
  const FlashDevice Device = Given;
  const bool AtRuntime = Store.AtRuntime;
  Store = {};
  Store.Device = Device;
  Store.AtRuntime = AtRuntime;
  const Reporter Out = {Report, ReportContext};
  if (!GeometryUsable(Device)) {
    Out.Emit(Out.Start()
                 .Add("a device of ")
                 .Decimal(Device.Size)
                 .Add(" bytes in blocks of ")
                 .Decimal(Device.BlockSize)
                 .Add(" cannot hold two areas: no variables this boot"));
    return false;
  }
  Store.AreaSize = Device.Size / 2;
  if (!SelectArea(Store, Out)) {
    return false;
  }
  RepairRecords(Store, Out);
  CountArea(Store);
  Store.Ready = true;
  const Figures Now = Describe(Store);
  Out.Emit(Out.Start()
               .Add("area ")
               .Decimal(Store.ActiveArea)
               .Add(", generation ")
               .Decimal(Store.Generation)
               .Add(": ")
               .Decimal(Now.LiveRecords)
               .Add(" variables, ")
               .Decimal(Now.DeadRecords)
               .Add(" obsolete records, ")
               .Decimal(Now.FreeBytes)
               .Add(" bytes free, ")
               .Decimal(Now.ReclaimableBytes)
               .Add(" reclaimable"));
  return true;
}

}  // namespace varstore
