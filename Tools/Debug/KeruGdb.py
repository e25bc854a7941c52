# gdb support for the KERU firmware images on the test platform.
#
#   (gdb) source Tools/Debug/KeruGdb.py
#   (gdb) keru-images IMAGE_DIR DEBUG_DIR
#
# Places the debug file of every image (DEBUG_DIR/NAME.debug, which keru-debugfile makes from
# the image's debug twin) where the test core loads the image. The load addresses are the
# core's own: its table keru::platform::kImagePlacements (Platform/Core/Images/Images.h: name, load
# address, end of the image's slot), read from the core's memory (the core is the file gdb
# debugs). The core's loader puts every section at the load address plus the section's
# RVA in the released image (IMAGE_DIR/NAME.efi), and that is where each section of the
# debug file goes. The load happens later, when the core runs; breakpoints set now are
# kept by the emulator by address and take effect once the code is there.
import os
import struct

import gdb

# The core's table of image placements.
CORE_PLACEMENTS = "'keru::platform::kImagePlacements'"

# Sections of an image that hold code and data; the debug file has these two.
LOADED_SECTIONS = (".text", ".data")


def image_sections(path):
    """{name: RVA} of the sections of the PE32+ image at path."""
    with open(path, "rb") as image:
        data = image.read()
    if len(data) < 64 or data[:2] != b"MZ":
        raise gdb.GdbError("keru: %s is not a PE image" % path)
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    if data[pe:pe + 4] != b"PE\0\0":
        raise gdb.GdbError("keru: %s is not a PE image" % path)
    count, = struct.unpack_from("<H", data, pe + 6)
    optional_size, = struct.unpack_from("<H", data, pe + 20)
    table = pe + 24 + optional_size
    sections = {}
    for index in range(count):
        header = table + 40 * index
        name = data[header:header + 8].rstrip(b"\0").decode("ascii", "replace")
        sections[name] = struct.unpack_from("<I", data, header + 12)[0]
    return sections


def core_load_addresses():
    """[(name, load address)] from the test core."""
    try:
        placements = gdb.parse_and_eval(CORE_PLACEMENTS)
        count = placements.type.range()[1] + 1
        return [(placements[index]["Name"].string(), int(placements[index]["LoadAddress"]))
                for index in range(count)]
    except gdb.error as error:
        raise gdb.GdbError(
            "keru: the test core does not show where it loads the images (%s): "
            "load the core (file keru-core.elf) first" % error)


class KeruImages(gdb.Command):
    """keru-images IMAGE_DIR DEBUG_DIR
Adds the symbols of every KERU image at the address where the test core loads it."""

    def __init__(self):
        super().__init__("keru-images", gdb.COMMAND_FILES)

    def invoke(self, argument, from_tty):
        arguments = gdb.string_to_argv(argument)
        if len(arguments) != 2:
            raise gdb.GdbError("usage: keru-images IMAGE_DIR DEBUG_DIR")
        image_dir, debug_dir = arguments
        for name, base in core_load_addresses():
            image = os.path.join(image_dir, name + ".efi")
            debug = os.path.join(debug_dir, name + ".debug")
            if not os.path.isfile(image) or not os.path.isfile(debug):
                print("keru: %s: no %s or no %s, no symbols" % (name, image, debug))
                continue
            sections = image_sections(image)
            placement = ["-s %s 0x%x" % (section, base + sections[section])
                         for section in LOADED_SECTIONS if section in sections]
            gdb.execute('add-symbol-file "%s" %s' % (debug, " ".join(placement)), to_string=True)
            print("keru: %s loaded at 0x%x (.text at 0x%x)" %
                  (name, base, base + sections.get(".text", 0)))


KeruImages()
