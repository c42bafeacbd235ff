#!/usr/bin/env python3
"""Writes a small photograph-like image whose metadata is small on disk and huge once parsed:
its XMP, IPTC or EXIF holds millions of items, or reads one value many times over, in a few
hundred kilobytes.

    python3 scripts/make-metadata-heavy.py KIND OUT [COUNT]

KIND is one of
  plain-png  the photograph with a camera's EXIF and a few lines of XMP and IPTC (the floor)
  plain-jpeg the same as a JPEG
  xmp-png    a PNG whose compressed XMP (iTXt "XML:com.adobe.xmp") holds COUNT keywords
             (default 3,000,000)
  iptc-png   a PNG whose compressed IPTC raw profile (zTXt "Raw profile type iptc") holds
             COUNT keyword datasets (default 4,000,000)
  iptc-jpeg  a JPEG whose Photoshop segments (APP13, as many as it takes) hold COUNT keyword
             datasets (default 100,000)
  exif-png   a PNG whose compressed EXIF raw profile (zTXt "Raw profile type exif") holds 250
             tags that share one value of COUNT bytes (default 2,000,000)
  exif-array a PNG whose EXIF (eXIf) holds a camera's maker note of one array of COUNT numbers
             (default 34,000), which exiv2 reads as as many tags
Each holds the floor's EXIF, XMP and IPTC beside its heavy block where the format allows (the
heavy block in their place, where the format holds one of its kind).
Only the standard library is used.
"""
import struct
import sys
import zlib

WIDTH, HEIGHT = 256, 192


def chunk(kind: bytes, data: bytes) -> bytes:
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))


def rows() -> bytes:
    return b"".join(
        b"\0" + bytes((x * 7 + y * 3) % 256 for x in range(WIDTH) for _ in range(3)) for y in range(HEIGHT))


def exif_tiff() -> bytes:
    """A little-endian TIFF header and first directory: the orientation and the camera's make."""
    make = b"Orvane bench camera\0"
    entries = [(0x010F, 2, len(make), 8 + 2 + 2 * 12 + 4), (0x0112, 3, 1, 6)]
    out = b"II*\0" + struct.pack("<I", 8) + struct.pack("<H", len(entries))
    for tag, kind, count, value in entries:
        out += struct.pack("<HHI", tag, kind, count) + struct.pack("<I", value)
    return out + struct.pack("<I", 0) + make


def xmp_packet(keywords: int) -> bytes:
    items = b"<rdf:li>k</rdf:li>" * keywords
    return (b'<?xpacket begin="" id="W5M0MpCehiHzreSzNTczkc9d"?>'
            b'<x:xmpmeta xmlns:x="adobe:ns:meta/"><rdf:RDF xmlns:rdf="http://www.w3.org/1999/02/22-rdf-syntax-ns#">'
            b'<rdf:Description rdf:about="" xmlns:dc="http://purl.org/dc/elements/1.1/" '
            b'xmlns:xmp="http://ns.adobe.com/xap/1.0/" xmp:CreatorTool="Orvane bench">'
            b"<dc:subject><rdf:Bag>" + items + b"</rdf:Bag></dc:subject>"
            b'</rdf:Description></rdf:RDF></x:xmpmeta><?xpacket end="w"?>')


def iptc_datasets(keywords: int) -> bytes:
    caption = b"Bench caption"
    return (b"\x1c\x02\x78" + struct.pack(">H", len(caption)) + caption +
            b"\x1c\x02\x19\x00\x01k" * keywords)


def shared_exif(tags: int, size: int) -> bytes:
    """A TIFF header and a first directory whose tags all point to one value of `size` bytes."""
    value_at = 8 + 2 + 12 * (tags + 1) + 4
    out = b"II*\0" + struct.pack("<I", 8) + struct.pack("<H", tags + 1) + struct.pack("<HHIHH", 0x0112, 3, 1, 6, 0)
    out += b"".join(struct.pack("<HHII", 0xC000 + i, 7, size, value_at) for i in range(tags))
    return out + struct.pack("<I", 0) + b"x" * size


def maker_array(count: int) -> bytes:
    """A TIFF header and a first directory of a Canon camera whose maker note holds one array of
    `count` SHORTs (its camera settings), the array first after the header."""
    out = bytearray(b"II*\0\0\0\0\0" + b"\1\0" * count)
    maker = struct.pack("<H", 1) + struct.pack("<HHII", 0x0001, 3, count, 8) + struct.pack("<I", 0)
    exif_at = len(out)
    out += struct.pack("<H", 1) + struct.pack("<HHII", 0x927C, 7, len(maker), exif_at + 18) + struct.pack("<I", 0)
    out += maker
    first_at = len(out)
    out += struct.pack("<H", 3) + struct.pack("<HHII", 0x010F, 2, 6, first_at + 2 + 36 + 4)
    out += struct.pack("<HHIHH", 0x0112, 3, 1, 6, 0) + struct.pack("<HHII", 0x8769, 4, 1, exif_at)
    out += struct.pack("<I", 0) + b"Canon\0"
    out[4:8] = struct.pack("<I", first_at)
    return bytes(out)


def raw_profile(kind: bytes, data: bytes) -> bytes:
    """ImageMagick's raw profile text: the kind, the length and the bytes in hexadecimal."""
    hexed = data.hex().encode()
    lines = b"\n".join(hexed[i:i + 72] for i in range(0, len(hexed), 72))
    return b"\n" + kind + b"\n" + b"%8d" % len(data) + b"\n" + lines + b"\n"


def png(extra: list, exif: bool = True) -> bytes:
    out = [b"\x89PNG\r\n\x1a\n", chunk(b"IHDR", struct.pack(">IIBBBBB", WIDTH, HEIGHT, 8, 2, 0, 0, 0))]
    out += [chunk(b"eXIf", exif_tiff())] if exif else []
    out += extra + [chunk(b"IDAT", zlib.compress(rows(), 9)), chunk(b"IEND", b"")]
    return b"".join(out)


def jpeg(app13_payloads: list) -> bytes:
    """A baseline grey JPEG of even blocks, with the floor's EXIF and XMP beside `app13_payloads`."""
    def segment(marker: int, payload: bytes) -> bytes:
        return struct.pack(">BBH", 0xFF, marker, len(payload) + 2) + payload
    quant = segment(0xDB, b"\0" + bytes([1] * 64))
    frame = segment(0xC0, struct.pack(">BHHB", 8, HEIGHT, WIDTH, 1) + b"\x01\x11\x00")
    # One DC code (length 1, category 0) and one AC code (length 1, end of block).
    huff = segment(0xC4, b"\x00" + bytes([1] + [0] * 15) + b"\x00" + b"\x10" + bytes([1] + [0] * 15) + b"\x00")
    scan = segment(0xDA, b"\x01\x01\x00\x00\x3f\x00")
    # Each 8x8 block is a DC difference of 0 and an end of block: two bits, both 0.
    data = bytes(WIDTH * HEIGHT // 64 * 2 // 8)
    out = b"\xff\xd8" + segment(0xE1, b"Exif\0\0" + exif_tiff())
    out += segment(0xE1, b"http://ns.adobe.com/xap/1.0/\0" + xmp_packet(3))
    out += b"".join(segment(0xED, p) for p in app13_payloads)
    return out + quant + frame + huff + scan + data + b"\xff\xd9"


def photoshop_iptc(datasets: bytes) -> list:
    """APP13 payloads holding IPTC resources, each within a segment's 65,533 bytes."""
    most = (65533 - 14 - 12) & ~1  # even: a resource is padded to an even length
    payloads = []
    for at in range(0, len(datasets), most):
        part = datasets[at:at + most]
        resource = b"8BIM\x04\x04\0\0" + struct.pack(">I", len(part)) + part + b"\0" * (len(part) & 1)
        payloads.append(b"Photoshop 3.0\0" + resource)
    return payloads


def main() -> None:
    kinds = ("plain-png", "plain-jpeg", "xmp-png", "iptc-png", "iptc-jpeg", "exif-png", "exif-array")
    if len(sys.argv) < 3 or sys.argv[1] not in kinds:
        sys.exit(__doc__)
    kind, out = sys.argv[1], sys.argv[2]
    defaults = {"xmp-png": 3000000, "iptc-png": 4000000, "exif-png": 2000000, "exif-array": 34000}
    count = int(sys.argv[3]) if len(sys.argv) > 3 else defaults.get(kind, 100000)
    small_xmp = chunk(b"iTXt", b"XML:com.adobe.xmp\0\0\0\0\0" + xmp_packet(3))
    small_iptc = chunk(b"zTXt", b"Raw profile type iptc\0\0" + zlib.compress(raw_profile(b"iptc", iptc_datasets(3))))
    if kind == "plain-png":
        data = png([small_xmp, small_iptc])
    elif kind == "plain-jpeg":
        data = jpeg(photoshop_iptc(iptc_datasets(3)))
    elif kind == "xmp-png":
        data = png([chunk(b"iTXt", b"XML:com.adobe.xmp\0\1\0\0\0" + zlib.compress(xmp_packet(count), 9)), small_iptc])
    elif kind == "iptc-png":
        profile = raw_profile(b"iptc", iptc_datasets(count))
        data = png([small_xmp, chunk(b"zTXt", b"Raw profile type iptc\0\0" + zlib.compress(profile, 9))])
    elif kind == "iptc-jpeg":
        data = jpeg(photoshop_iptc(iptc_datasets(count)))
    elif kind == "exif-array":
        data = png([small_xmp, small_iptc, chunk(b"eXIf", maker_array(count))], exif=False)
    else:
        profile = raw_profile(b"exif", b"Exif\0\0" + shared_exif(250, count))
        data = png([small_xmp, small_iptc, chunk(b"zTXt", b"Raw profile type exif\0\0" + zlib.compress(profile, 9))],
                   exif=False)
    with open(out, "wb") as f:
        f.write(data)


if __name__ == "__main__":
    main()
