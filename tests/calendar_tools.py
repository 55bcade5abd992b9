"""What the Python tests share: the packages a test lacks, and a record's bytes."""
import os


def missing(tools):
    """The Debian packages of `tools` (a program's path, or a module's name, to its
    package) that this machine lacks."""
    lacking = []
    for tool, package in tools.items():
        if tool.startswith("/"):
            if not os.access(tool, os.X_OK):
                lacking.append(package)
        else:
            try:
                __import__(tool)
            except ImportError:
                lacking.append(package)
    return lacking


def record(year_offset, month, day, slot, text, length=None):
    """The 31 bytes of an appointment record; `length` is its length byte, the text's
    length unless given."""
    length = len(text) if length is None else length
    return bytes([year_offset, month, day, slot, length]) + text + bytes(26 - len(text))
