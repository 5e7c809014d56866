"""The agent's crash-dump writer under Wine, in crash_dump_probe, a program that links the same
code and crashes on purpose: each crash leaves a minidump (its MDMP header and the exception record
of the crash) and one line in the log of the agent's log folder, the process ends with the
exception's code, and only the newest few dumps are kept."""

import os
import re
import struct
import unittest
from pathlib import Path

import wine_harness as wh

PROBE = Path(os.environ.get("HV_CRASH_DUMP_PROBE", ""))
KEPT_DUMPS = 5
RAISED_CODE = 0xE0484421
ACCESS_VIOLATION = 0xC0000005
MINIDUMP_SIGNATURE = b"MDMP"
EXCEPTION_STREAM = 6
DUMP_NAME = re.compile(r"HVVazozAdivu-\d{8}-\d{6}-\d+\.dmp")
# dbghelp under Wine takes seconds to write a dump (much longer on a loaded machine).
CRASH_TIMEOUT_S = 120
LOG_LINE = re.compile(r"\d\d-[A-Z][a-z]{2}-\d{4} \d\d:\d\d:\d\d [AP]M> Unhandled exception "
                      r"0x(?P<code>[0-9A-F]{8}) at (?P<where>\S+); crash dump "
                      r"(?P<dump>HVVazozAdivu-\S+\.dmp)\r\n")


def exception_record(dump):
    """The exception code and thread of a minidump's exception stream; asserts the header."""
    signature, version, streams, directory = struct.unpack_from("<4sIII", dump)
    assert signature == MINIDUMP_SIGNATURE, signature
    assert version & 0xFFFF == 0xA793, hex(version)
    for index in range(streams):
        kind, size, at = struct.unpack_from("<III", dump, directory + 12 * index)
        if kind == EXCEPTION_STREAM:
            thread, _alignment, code = struct.unpack_from("<III", dump, at)
            return code, thread
    raise AssertionError("the dump has no exception stream")


def dumps():
    return sorted(p.name for p in wh.log_path().parent.glob("HVVazozAdivu-*.dmp"))


class WineCrashDump(unittest.TestCase):
    def setUp(self):
        self.remove_dumps()
        wh.fresh_log()
        self.addCleanup(self.remove_dumps)

    def remove_dumps(self):
        for name in dumps():
            (wh.log_path().parent / name).unlink()

    def crash(self, *args):
        """The probe's exit code: Wine hands on the low 8 bits of the Windows exit code."""
        return wh.wine(PROBE, *args, timeout=CRASH_TIMEOUT_S).returncode

    def test_a_crash_leaves_a_dump_with_its_exception_and_one_log_line(self):
        for args, code in ((("raise", f"{RAISED_CODE:X}"), RAISED_CODE),
                           (("write",), ACCESS_VIOLATION)):
            with self.subTest(args=args):
                self.remove_dumps()
                wh.fresh_log()
                self.assertEqual(self.crash(*args), code & 0xFF, "the process ends with the code")
                [name] = dumps()
                self.assertRegex(name, DUMP_NAME)
                dump = (wh.log_path().parent / name).read_bytes()
                self.assertEqual(exception_record(dump)[0], code)
                line = LOG_LINE.fullmatch(wh.log_text())
                self.assertIsNotNone(line, wh.log_text())
                self.assertEqual(int(line["code"], 16), code)
                self.assertEqual(line["dump"], name)
                self.assertTrue(line["where"].startswith(
                    "crash_dump_probe.exe+" if code == ACCESS_VIOLATION else ""), line["where"])

    def test_only_the_newest_dumps_are_kept(self):
        folder = wh.log_path().parent
        folder.mkdir(parents=True, exist_ok=True)
        older = [f"HVVazozAdivu-20200101-0000{n:02d}-1.dmp" for n in range(KEPT_DUMPS + 1)]
        for name in older:
            (folder / name).write_bytes(MINIDUMP_SIGNATURE)

        self.assertEqual(self.crash("raise", f"{RAISED_CODE:X}"), RAISED_CODE & 0xFF)

        kept = dumps()
        self.assertEqual(len(kept), KEPT_DUMPS)
        self.assertEqual(kept[:-1], older[-(KEPT_DUMPS - 1):], "the oldest dumps are removed")
        self.assertRegex(kept[-1], DUMP_NAME)


if __name__ == "__main__":
    wh.require_prefix()
    if not PROBE.is_file():
        print(f"skipped: no {PROBE}")
        raise SystemExit(wh.SKIPPED)
    unittest.main()
