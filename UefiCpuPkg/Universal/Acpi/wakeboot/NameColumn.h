// Names padded to a column when the image is compiled, so that the lines that show them need
// no field width: each name left-justified in Column characters of blanks and ended by NUL.
// A name longer than its column does not compile; the compiler names the field's index and,
// where its diagnostics show a template argument's text (GCC), the name itself.
#pragma once

#include <Uefi/BaseTypes.h>

namespace keru::wakeboot {

template <UINTN Count, UINTN Column>
struct NameColumn {
  CHAR8 Text[Count * (Column + 1)];
};

// One name of a list as a template argument: its first characters and its whole length.
struct ColumnName {
  CHAR8 Text[48];
  UINTN Length;
};

// The name of Field in Names, Count names ended by NUL one after another; an empty name for a
// field past the last.
consteval ColumnName NameOfField(const CHAR8 *Names, UINTN Count, UINTN Field) {
  if (Field >= Count) {
    return {};
  }
  for (; Field != 0; --Field) {
    while (*Names++ != 0) {
    }
  }
  ColumnName Name{};
  for (; Names[Name.Length] != 0; ++Name.Length) {
    if (Name.Length < sizeof(Name.Text) - 1) {
      Name.Text[Name.Length] = Names[Name.Length];
    }
  }
  return Name;
}

// The first of the Count fields whose name is longer than Column; Count when every name fits.
consteval UINTN FirstFieldPastColumn(const CHAR8 *Names, UINTN Count, UINTN Column) {
  UINTN Field = 0;
  while (Field < Count && NameOfField(Names, Count, Field).Length <= Column) {
    ++Field;
  }
  return Field;
}

template <UINTN Field, ColumnName Name, UINTN Column>
struct FieldNameInColumn {
  static_assert(Name.Length <= Column, "a record field name is longer than its column");
  static constexpr bool Fits = Name.Length <= Column;
};

// The Count names of Names, each padded to Column.
template <const auto &Names, UINTN Count, UINTN Column>
consteval NameColumn<Count, Column> PadNames() {
  constexpr UINTN Field = FirstFieldPastColumn(Names, Count, Column);
  static_assert(FieldNameInColumn<Field, NameOfField(Names, Count, Field), Column>::Fits);
  NameColumn<Count, Column> Padded{};
  const CHAR8 *Name = Names;
  for (UINTN Index = 0; Index < Count; ++Index, ++Name) {
    CHAR8 *Out = &Padded.Text[Index * (Column + 1)];
    UINTN Length = 0;
    for (; *Name != 0; ++Name, ++Length) {
      if (Length < Column) {
        Out[Length] = *Name;
      }
    }
    for (; Length < Column; ++Length) {
      Out[Length] = ' ';
    }
    Out[Column] = 0;
  }
  return Padded;
}

}  // namespace keru::wakeboot
