#!/usr/bin/python3
"""Reads the built bootstrapper with an independent PE parser and checks how
the image declares itself: headers, imports, manifest, version block, icon,
and how many bytes the program adds to the package it carries.

    check_image.py SETUP.exe ICON.png EMBEDDED_STREAM.xz"""
import os
import struct
import sys
import unittest
import xml.etree.ElementTree as ET
import zlib

import pefile

EXE = None
PNG = None
STREAM = None

# What the program itself adds to every download, beside the package it
# carries and its resources.
OWN_BYTES_BUDGET = 300_000

# Libraries the loader only ever takes from the system directory; anything
# else in the import table could be planted beside the program.
KNOWN_DLLS = {"kernel32.dll", "user32.dll", "msvcrt.dll", "advapi32.dll", "ntdll.dll", "gdi32.dll",
              "ole32.dll", "oleaut32.dll", "shell32.dll", "combase.dll", "rpcrt4.dll", "sechost.dll"}

DESCRIPTION = ("\u0646\u0635\u0628\u200c\u06a9\u0646\u0646\u062f\u0647\u0654 \u0622\u0632\u0645\u0627\u06cc\u0634\u06cc "
               "\u0648\u0644\u0648\u0645\u0627\u0631\u06cc")

ASM1 = "{urn:schemas-microsoft-com:asm.v1}"
ASM3 = "{urn:schemas-microsoft-com:asm.v3}"
WS2016 = "{http://schemas.microsoft.com/SMI/2016/WindowsSettings}"


class Image(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.pe = pefile.PE(EXE)
        cls.resources = {}
        for type_entry in cls.pe.DIRECTORY_ENTRY_RESOURCE.entries:
            names = []
            for name_entry in type_entry.directory.entries:
                for lang_entry in name_entry.directory.entries:
                    data = lang_entry.data
                    blob = cls.pe.get_data(data.struct.OffsetToData, data.struct.Size)
                    names.append((name_entry.id, lang_entry.id, blob))
            cls.resources[type_entry.id] = names

    def test_headers(self):
        opt = self.pe.OPTIONAL_HEADER
        self.assertEqual(self.pe.FILE_HEADER.Machine, 0x8664)
        self.assertEqual(opt.Magic, 0x20B)
        self.assertEqual(opt.Subsystem, 2, "GUI subsystem")
        self.assertEqual((opt.MajorSubsystemVersion, opt.MinorSubsystemVersion), (6, 0))
        for flag, name in ((0x20, "high-entropy ASLR"), (0x40, "dynamic base"), (0x100, "NX compatible"),
                           (0x8000, "terminal-server aware")):
            self.assertTrue(opt.DllCharacteristics & flag, name)
        self.assertEqual(opt.SizeOfStackReserve, 1024 * 1024)
        self.assertEqual(opt.SizeOfStackCommit, 4096)
        self.assertEqual(self.pe.FILE_HEADER.TimeDateStamp, 0, "no timestamp in a reproducible image")

    def test_imports_are_known_system_libraries_only(self):
        names = {entry.dll.decode().lower() for entry in self.pe.DIRECTORY_ENTRY_IMPORT}
        self.assertTrue(names, "no import table")
        self.assertLessEqual(names, KNOWN_DLLS, f"imports outside the system's known libraries: {names - KNOWN_DLLS}")
        self.assertNotIn("bcrypt.dll", names)
        # Only the failure message box needs it, and loads it itself.
        self.assertNotIn("user32.dll", names)

    def section_names(self):
        """Section names, long ones (written as "/offset") read from the string table."""
        header = self.pe.FILE_HEADER
        strings = header.PointerToSymbolTable + header.NumberOfSymbols * 18
        names = []
        for section in self.pe.sections:
            name = section.Name.rstrip(b"\0")
            if name.startswith(b"/"):
                data = bytes(self.pe.__data__)
                start = strings + int(name[1:])
                name = data[start:data.index(b"\0", start)]
            names.append((name, section))
        return names

    def test_debug_information_lives_beside_the_image(self):
        names = self.section_names()
        carried = [name for name, _ in names if name.startswith(b".debug")]
        self.assertEqual(carried, [], "debug sections in the shipped image")
        self.assertEqual(self.pe.FILE_HEADER.NumberOfSymbols, 0, "a symbol table in the shipped image")
        links = [section for name, section in names if name == b".gnu_debuglink"]
        self.assertEqual(len(links), 1, f"no debug link among {[name for name, _ in names]}")
        data = links[0].get_data()
        name = data[:data.index(b"\0")]
        self.assertEqual(name, os.path.basename(EXE).encode() + b".debug")
        crc_offset = (len(name) + 4) & ~3
        (crc,) = struct.unpack("<I", data[crc_offset:crc_offset + 4])
        with open(os.path.join(os.path.dirname(EXE), name.decode()), "rb") as file:
            self.assertEqual(crc, zlib.crc32(file.read()), "the debug link does not match the file beside the image")

    def test_length_rounded_and_checksum_agreed(self):
        # A length that is not a multiple of 8 makes checksum calculators
        # disagree about the last word; the rounding adds zeros only.
        data = bytes(self.pe.__data__)
        self.assertEqual(len(data) % 8, 0, f"length {len(data)}")
        header = self.pe.FILE_HEADER
        strings = header.PointerToSymbolTable + header.NumberOfSymbols * 18
        (table_size,) = struct.unpack_from("<I", data, strings)
        self.assertLess(len(data) - (strings + table_size), 8, "more than the rounding after the string table")
        self.assertEqual(data[strings + table_size:], bytes(len(data) - strings - table_size))
        self.assertEqual(self.pe.OPTIONAL_HEADER.CheckSum, self.pe.generate_checksum())

    def test_resource_types_ids_and_language(self):
        self.assertEqual(sorted(self.resources), [3, 14, 16, 24])
        for type_id, entries in self.resources.items():
            self.assertEqual([(name, lang) for name, lang, _ in entries], [(1, 1033)], f"resource type {type_id}")

    def test_manifest(self):
        text = self.resources[24][0][2]
        self.assertTrue(text.startswith(b'<?xml version="1.0" encoding="UTF-8" standalone="yes"?>'))
        root = ET.fromstring(text)
        self.assertEqual(root.tag, ASM1 + "assembly")
        identity = root.find(ASM1 + "assemblyIdentity")
        self.assertEqual(identity.attrib, {"version": "0.1.0.0", "processorArchitecture": "amd64",
                                           "name": "Vellumary.Installer", "type": "win32"})
        self.assertEqual(root.find(ASM1 + "description").text, "Vellumary Persian demo installer")
        level = root.find(f"{ASM3}trustInfo/{ASM3}security/{ASM3}requestedPrivileges/{ASM3}requestedExecutionLevel")
        self.assertEqual(level.attrib, {"level": "asInvoker", "uiAccess": "false"})
        settings = root.find(f"{ASM3}application/{ASM3}windowsSettings")
        self.assertEqual(settings.find(WS2016 + "dpiAwareness").text, "PerMonitorV2")
        self.assertEqual(settings.find(WS2016 + "longPathAware").text, "true")

    def test_version_block(self):
        fixed = self.pe.VS_FIXEDFILEINFO[0]
        self.assertEqual((fixed.FileVersionMS, fixed.FileVersionLS), (0x00000001, 0))
        self.assertEqual((fixed.ProductVersionMS, fixed.ProductVersionLS), (0x00000001, 0))
        self.assertEqual(fixed.FileFlags, 0)
        self.assertEqual(fixed.FileOS, 0x00040004, "VOS_NT_WINDOWS32")
        self.assertEqual(fixed.FileType, 1, "VFT_APP")
        self.assertEqual(fixed.FileSubtype, 0)
        self.assertEqual((fixed.FileDateMS, fixed.FileDateLS), (0, 0))
        string_tables = [t for info in self.pe.FileInfo[0] if info.Key == b"StringFileInfo" for t in info.StringTable]
        self.assertEqual(len(string_tables), 1)
        self.assertEqual(string_tables[0].LangID, b"040904b0")
        entries = list(string_tables[0].entries.items())
        self.assertEqual([key for key, _ in entries], [b"CompanyName", b"FileDescription", b"ProductName", b"FileVersion"])
        values = dict(entries)
        self.assertEqual(values[b"CompanyName"], b"Vellumary")
        self.assertEqual(values[b"FileDescription"], DESCRIPTION.encode("utf-8"))
        self.assertEqual(values[b"ProductName"], b"Vellumary")
        self.assertEqual(values[b"FileVersion"], b"0.1.0")
        translations = [v for info in self.pe.FileInfo[0] if info.Key == b"VarFileInfo" for v in info.Var]
        self.assertEqual(len(translations), 1)
        self.assertEqual(translations[0].entry, {b"Translation": "0x0409 0x04b0"})

    def test_own_bytes_stay_within_budget(self):
        resources = sum(s.SizeOfRawData for s in self.pe.sections if s.Name.rstrip(b"\0") == b".rsrc")
        own = os.path.getsize(EXE) - os.path.getsize(STREAM) - resources
        self.assertLessEqual(own, OWN_BYTES_BUDGET, f"{own} bytes besides the embedded stream and the resources")

    def test_icon_is_the_product_png(self):
        with open(PNG, "rb") as file:
            png = file.read()
        self.assertEqual(png[:8], b"\x89PNG\r\n\x1a\n")
        width, height, depth, colour = struct.unpack(">IIBB", png[16:26])
        self.assertEqual((width, height, depth, colour), (256, 256, 8, 6))
        self.assertEqual(self.resources[3][0][2], png)
        group = self.resources[14][0][2]
        reserved, kind, count = struct.unpack("<HHH", group[:6])
        self.assertEqual((reserved, kind, count), (0, 1, 1))
        self.assertEqual(struct.unpack("<BBBBHHIH", group[6:20]), (0, 0, 0, 0, 1, 32, len(png), 1))
        self.assertEqual(len(group), 20)


if __name__ == "__main__":
    EXE, PNG, STREAM = sys.argv[1], sys.argv[2], sys.argv[3]
    unittest.main(argv=sys.argv[:1], verbosity=2)
