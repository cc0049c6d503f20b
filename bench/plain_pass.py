#!/usr/bin/env python3
"""The night's pass and the two bulletins as a plain script would do them.

make bench runs this beside quevis on the same user file and sets quevis's
CPU time against this script's, so that the figure says what the program's
care costs over the simplest honest way of doing the same work. It reads
QUEVIS.CFG in the current folder, copies the user file to its backup, walks
the 400-byte records from record 1, moves users between each watched level
L and L - 1 by the threshold and ratio rules, writes each changed record
back in place, and writes the plain and the colour bulletin of the users
who end one level below a watched level.

Left out on purpose, as they are guarantees and not the pass: no lock on
the user file and no nodes' guard around a store, no journal, no fsync of
the backup, the user file or the bulletins (nothing here survives a crash),
no renames of finished files over old ones, no screen, no read-back of the
stored levels, no limits on the moves. The bench checks that the user file
and both bulletins come out byte for byte as quevis leaves them, so the
comparison is of the same work; it compares CPU time, not guarantees.

Standard library only:  python3 plain_pass.py  (in the BBS folder)
"""

import decimal
import shutil
import sys

RECORD_SIZE = 400
NAME_OFFSET, NAME_SIZE = 0, 25
LEVEL_OFFSET = 107
DOWNLOAD_OFFSET = 208
UPLOAD_OFFSET = 216

TITLE = "Z U D O Z A Z U   V E D O V U Z E"
VERSION = "v1.0"
NOTICE = "Copyright (c) 2026 the quevis authors."
TELEPHONE = "(555) 010-0142"
HEADER = ("    Name                       Upload   /   Download    Ratio   Old"
          "    New ")
ESC = "\x1b"
# The frame in code page 437: top left, across, top right, down, bottom
# left, bottom right.
TL, ACROSS, TR, DOWN, BL, BR = "\xd5", "\xcd", "\xb8", "\xb3", "\xd4", "\xbe"

decimal.getcontext().prec = 400  # every double's integer digits and more

# A name's NUL bytes as spaces and every other control byte as "?", as the
# bulletins go to the board's callers; bytes from 128 up stay as stored.
SAFE_NAME = bytes(
    32 if code == 0 else 63 if code < 32 or code == 127 else code
    for code in range(256))


def configuration_lines(data):
    """The first five lines: ended by CR (an LF right after is skipped), the
    data ended by Ctrl-Z or the end, each line at most 255 characters."""
    data = data.split(b"\x1a", 1)[0]
    lines = []
    at = 0
    while len(lines) < 5:
        end = data.find(b"\r", at)
        if end < 0:
            lines.append(data[at:])
            at = len(data)
        else:
            lines.append(data[at:end])
            at = end + 1
            if data[at:at + 1] == b"\n":
                at += 1
    return [line[:255].decode("latin-1") for line in lines]


def real_number(text):
    if text == "":
        return 0.0
    if text.startswith("."):
        text = "0" + text
    if text.startswith("-."):
        text = "-0" + text[1:]
    if text.endswith("."):
        text = text[:-1]
    stripped = text.lstrip(" ")
    if not stripped or not all(c in "0123456789+-.eE" for c in stripped):
        return 0.0
    try:
        return float(stripped)
    except ValueError:
        return 0.0


def integer_number(text):
    """Decimal or $hex, whole text, within +-(2^31 - 1); else 0."""
    text = text.lstrip(" ")
    sign = 1
    if text[:1] in ("+", "-"):
        sign = -1 if text[0] == "-" else 1
        text = text[1:]
    try:
        if text.startswith("$"):
            value = int(text[1:], 16) if text[1:].isalnum() else None
        else:
            value = int(text) if text.isdigit() else None
    except ValueError:
        value = None
    if value is None or value > 2**31 - 1:
        return 0
    return sign * value


def read_settings(path):
    with open(path, "rb") as cfg:
        lines = configuration_lines(cfg.read())
    threshold = real_number(lines[2])
    if abs(threshold) >= 2**31:
        sys.exit("run-time error 207")
    levels = []
    for word in lines[4].split():
        levels.append(integer_number(word[:3]) & 0xFF)
    return {
        "users": lines[0],
        "bulletin": lines[1],
        "threshold": float(int(threshold)),  # truncated toward zero
        "ratio": float(integer_number(lines[3]) & 0xFF),
        "levels": levels,
    }


def transfer_total(record, offset):
    """An 8-byte Microsoft Binary Format double: exponent in the last byte,
    biased by 129 (0 is zero); sign and the top 7 mantissa bits in the byte
    before; the next 32 bits below that; the lowest 16 bits ignored."""
    exponent = record[offset + 7]
    if exponent == 0:
        return 0.0
    high = record[offset + 6]
    mantissa = ((high & 0x7F) << 32) | (record[offset + 5] << 24) | (
        record[offset + 4] << 16) | (record[offset + 3] << 8) | record[offset +
                                                                      2]
    value = (1.0 + mantissa / 2.0**39) * 2.0**(exponent - 129)
    return -value if high & 0x80 else value


def number_text(value, decimals):
    """Fixed point, rounded half away from zero on the exact value, at most
    11 significant digits (the rest of the integer digits written as 0)."""
    if abs(value) < 1e10:
        text = "%.*f" % (decimals, value)
        # %f breaks an exact tie to even; the ties of 0 and 1 decimals are
        # the values whose double or quadruple is an odd whole number.
        scaled = value * (2 if decimals == 0 else 4)
        if scaled == int(scaled) and int(scaled) % 2 == 1:
            exact = decimal.Decimal(value)
            text = "%.*f" % (decimals, exact.quantize(
                decimal.Decimal(1).scaleb(-decimals),
                rounding=decimal.ROUND_HALF_UP))
    else:
        exact = decimal.Decimal(value)
        step = decimal.Decimal(1).scaleb(max(-decimals, exact.adjusted() - 10))
        rounded = exact.quantize(step, rounding=decimal.ROUND_HALF_UP)
        text = "{:f}".format(
            rounded.quantize(decimal.Decimal(1).scaleb(-decimals)))
    if text.startswith("-") and text.strip("-0.") == "":
        text = text[1:]
    return text


def left(text, width):
    return text[:width].ljust(width)


def right(text, width):
    return text[:width].rjust(width)


def report_fields(record, level, ratio):
    ratio_text = left(number_text(ratio, 1), 3)
    if ratio_text[2] == ".":
        ratio_text = " " + ratio_text[:2]
    return (
        record[NAME_OFFSET:NAME_OFFSET + NAME_SIZE].translate(
            SAFE_NAME).decode("latin-1"),
        right(number_text(transfer_total(record, UPLOAD_OFFSET), 0), 8),
        left(number_text(transfer_total(record, DOWNLOAD_OFFSET), 0), 8),
        ratio_text,
        left(number_text(level + 1, 0), 3),
        left(number_text(level, 0), 3),
    )


def adjust(level, downloads, ratio, settings):
    """The level after each watched level's three tests, in list order."""
    threshold_reached = settings["threshold"] <= downloads
    ratio_reached = settings["ratio"] <= ratio
    for watched in settings["levels"]:
        below = watched - 1
        if level == watched and below >= 0 and threshold_reached and \
                ratio_reached:
            level = below
        if level == below and threshold_reached and not ratio_reached:
            level = watched
        if level == below and not threshold_reached:
            level = watched
    return level


def the_pass(settings):
    entries = []
    with open(settings["users"], "r+b") as users:
        number = 1
        users.seek(RECORD_SIZE)
        while True:
            record = users.read(RECORD_SIZE)
            if len(record) < RECORD_SIZE:
                if record:
                    sys.exit("I/O error 100")
                break
            downloads = transfer_total(record, DOWNLOAD_OFFSET) or 1.0
            uploads = transfer_total(record, UPLOAD_OFFSET) or 1.0
            ratio = downloads / uploads
            level = record[LEVEL_OFFSET]
            new_level = adjust(level, downloads, ratio, settings)
            if new_level != level:
                changed = bytearray(record)
                changed[LEVEL_OFFSET] = new_level
                users.seek(number * RECORD_SIZE)
                users.write(changed)
                record = bytes(changed)
            for watched in settings["levels"]:
                if new_level == watched - 1:
                    entries.append(report_fields(record, new_level, ratio))
            number += 1
    return entries


def framed(interior, prefix="", suffix=""):
    return " " + DOWN + prefix + interior + suffix + DOWN


def plain_bulletin(entries):
    lines = [
        " " + TL + ACROSS * 75 + TR,
        framed(" " * 17 + TITLE + " " * 3 + VERSION + " " * 18),
        framed(" " * 18 + NOTICE + " " * 19),
        framed(" " * 30 + TELEPHONE + " " * 31),
        framed(" " * 75),
        framed(HEADER),
        " " + BL + ACROSS * 75 + BR,
    ]
    for name, upload, download, ratio, old, new in entries:
        lines.append("   " + name + "    " + upload + "      " + download +
                     "     " + ratio + "    " + old + "    " + new)
    return lines


def colour_bulletin(entries):
    white, cyan, yellow, blue = (ESC + "[37;1m", ESC + "[36;1m",
                                 ESC + "[33;1m", ESC + "[34;1m")
    lines = [
        " " + white + TL + ACROSS * 75 + TR,
        framed(" " * 18 + cyan + TITLE + " " * 2 + VERSION + " " * 18, "",
               white),
        framed(" " * 18 + NOTICE + " " * 19, yellow, white),
        framed(" " * 30 + TELEPHONE + " " * 31, yellow, white),
        framed(" " * 75),
        framed(HEADER, blue, white),
        " " + BL + ACROSS * 75 + BR,
    ]
    for name, upload, download, ratio, old, new in entries:
        lines.append("   " + yellow + name + "    " + white + upload +
                     "      " + download + "     " + ESC + "[35;1m" + ratio +
                     "    " + ESC + "[32;1m" + old + "    " + ESC + "[31;1m" +
                     new)
    lines.append(ESC + "[0m")
    return lines


def write_bulletin(path, lines):
    with open(path, "wb") as out:
        out.write("".join(line + "\r\n" for line in lines).encode("latin-1"))


def main():
    settings = read_settings("QUEVIS.CFG")
    shutil.copyfile(settings["users"], settings["users"] + ".BAK")
    entries = the_pass(settings)
    if settings["bulletin"].upper() != "NONE":
        write_bulletin(settings["bulletin"], plain_bulletin(entries))
        write_bulletin(settings["bulletin"] + "G", colour_bulletin(entries))


if __name__ == "__main__":
    main()
