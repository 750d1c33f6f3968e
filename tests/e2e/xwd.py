"""Screenshots as xwd writes them (xwd -root, 32 bits a pixel): the stage tests' pixels."""
import struct


def load(path):
    """Returns (width, height, bytes per line, pixels): BGRA bytes, row after row."""
    data = open(path, "rb").read()
    header_size, = struct.unpack(">I", data[:4])
    fields = struct.unpack(">25I", data[:100])
    width, height, bpl, ncolors = fields[4], fields[5], fields[12], fields[19]
    return width, height, bpl, data[header_size + ncolors * 12:]
