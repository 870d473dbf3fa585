#!/usr/bin/env python3
"""Writes the hand-made seeds of the fuzz corpus (fuzz/corpus/<target>/seed-*).

The committed corpus is these seeds plus any crash input kept as a regression case
(crash-*, added by tools/fuzz.sh); running this again rewrites only the seeds.
Run from anywhere: python3 fuzz/make_seeds.py
"""
import os
import random
import struct

HERE = os.path.dirname(os.path.abspath(__file__))


def write(target, name, data):
    folder = os.path.join(HERE, "corpus", target)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "seed-" + name), "wb") as f:
        f.write(data)


def int64s(*values):
    return b"".join(struct.pack("<q", v) for v in values)


# format_number: little-endian int64 values, eight bytes each.
write("format_number", "zero", int64s(0))
write("format_number", "ends", int64s(-2**31, 2**31 - 1, -1, 1, -2**63, 2**63 - 1, 2**31))
write("format_number", "group_edges", int64s(999, 1000, -999, -1000, 999999, 1000000, 123456))
write("format_number", "sizes", int64s(1234567890, 1205632, 2097151, 2048, 24, 5368709120, 107374182400, 104857600))


# vote: flags, five shifts (inputs 1 to 4, then the output), then the inputs; the
# count of inputs in bits 2..5 of the flags when it is neither three nor four.
def vote(flags, shifts, inputs):
    length = len(inputs[0])
    assert all(len(i) == length for i in inputs)
    return bytes([flags]) + bytes(shifts) + b"".join(inputs)


rnd = random.Random(6)
original = bytes(rnd.randrange(256) for _ in range(300))
write("vote", "identical", vote(0, [0, 0, 0, 0, 0], [original] * 3))


def damaged(data, positions, mask):
    b = bytearray(data)
    for p in positions:
        b[p] ^= mask
    return bytes(b)


# One damaged copy per position, at the edges of every vector width.
edges = [0, 7, 8, 15, 16, 31, 32, 63, 64, 127, 128, 299]
write("vote", "one_bad_copy", vote(0, [1, 2, 3, 0, 5], [
    damaged(original, edges[0::3], 1), damaged(original, edges[1::3], 2), damaged(original, edges[2::3], 4)]))
# All three differ at one position past the first 64 bytes only.
write("vote", "late_undecided", vote(0, [0, 0, 0, 0, 0], [
    damaged(original, [130], 1), damaged(original, [130], 2), original]))
write("vote", "all_differ", vote(0, [63, 62, 61, 0, 60], [bytes([1] * 70), bytes([2] * 70), bytes([3] * 70)]))
# Four copies where the earliest recurring byte is not the most frequent one.
write("vote", "four_earliest_recurring", vote(1, [0, 0, 0, 0, 0], [
    bytes([1, 9, 7, 5]), bytes([2, 9, 8, 6]), bytes([2, 3, 7, 7]), bytes([1, 3, 3, 4])]))
write("vote", "four_squeezed", vote(3, [5, 6, 7, 8, 9], [
    bytes(rnd.randrange(256) for _ in range(200)) for _ in range(4)]))
write("vote", "three_squeezed", vote(2, [11, 22, 33, 0, 44], [
    bytes(rnd.randrange(256) for _ in range(333)) for _ in range(3)]))
write("vote", "empty", vote(0, [0, 0, 0, 0, 0], [b"", b"", b""]))


def counted(count, squeeze=False):
    return count << 2 | (2 if squeeze else 0)


# Two copies: every damaged position is undecided.
write("vote", "two_damaged", vote(counted(2), [3, 9, 0, 0, 17], [original, damaged(original, edges, 1)]))
# Five and nine copies: one bad copy per position at the vector edges, then a later
# pair settling where the first inputs all differ.
write("vote", "five_one_bad_copy", vote(counted(5), [1, 2, 3, 4, 5], [
    damaged(original, edges[i::5], 1 << i) for i in range(5)]))
write("vote", "nine_late_pair", vote(counted(9), [0, 5, 10, 15, 20], [
    damaged(original, [70, 200], i) for i in range(1, 8)] + [damaged(original, [70, 200], 99)] * 2))
write("vote", "nine_squeezed", vote(counted(9, True), [7, 14, 21, 28, 35], [
    bytes(rnd.randrange(256) for _ in range(150)) for _ in range(9)]))
write("vote", "one_input", vote(counted(1), [0, 0, 0, 0, 1], [original[:70]]))

# directory_of: paths as typed, dropped or chosen.
for name, path in [("absolute", "/home/user/dl/a.zip"), ("bare", "a.zip"), ("root", "/a.zip"),
                   ("double", "//server/share"), ("trailing", "/dir/"), ("windows", "C:\\dl\\a.zip"),
                   ("japanese", "/tmp/破損/コピー.zip"), ("runs", "a//b///c"), ("empty", "")]:
    write("directory_of", name, path.encode("utf-8"))

# drop_targets: drops onto the window, a byte each: bits 0-2 empty fields 1-3 first,
# bits 3-5 the number of names, bit 6 a huge number of names.
def drop(names, emptied=0, huge=False):
    return bytes([emptied | names << 3 | (0x40 if huge else 0)])


write("drop_targets", "one_at_a_time", drop(1) * 4)
write("drop_targets", "two_then_one", drop(2) + drop(1) + drop(2))
write("drop_targets", "three_then_gaps", drop(3) + drop(1, emptied=2) + drop(2, emptied=5) + drop(2, emptied=1))
write("drop_targets", "too_many", drop(4) + drop(7) + drop(0) + drop(3, huge=True))

# sha256_lines: hash files as sha256sum, its --tag and OpenSSL write them.
A = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"
B = "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"
for name, text in [
        ("sums", f"{A}  debian-12.iso\n{B} *debian-12.iso.torrent\n"),
        ("escaped", f"\\{A}  a\\\\b\\nc.iso\n\\{B}  bad\\x\n"),
        ("tag", f"SHA256 (x) = y.iso) = {A}\n\\SHA256 (a\\nb) = {B}\r\n"),
        ("openssl", f"SHA2-256(a.iso)= {A}\nSHA256(b.iso)= {B.upper()}\n"),
        ("others", f"# comment\n\n{'0' * 32}  md5.iso\n{A} one-space.iso\n{A}  \n"),
        ("empty", "")]:
    write("sha256_lines", name, text.encode("utf-8"))

# hash_file: a byte choosing the file's name (0 SHA256SUMS, 1 B2SUMS, 2 disc.sfv,
# 3 x.md5, 4 list.txt, 5 Game.dat, 6 SHA512SUMS.asc, 7 b2sums.txt), then the text.
M = "900150983cd24fb0d6963f7d28e17f72"
S1 = "a9993e364706816aba3e25717850c26c9cd0d89d"
for name, chosen, text in [
        ("sums", 0, f"{A}  debian-12.iso\n\\{B}  a\\nb\n"),
        ("b2_256", 7, f"{A}  disc.iso\n"),
        ("tags", 4, f"MD5   (x.iso) = {M}\nSHA1  (x.iso) = {S1}\nBLAKE2b-256 (x.iso) = {A}\nSHA2-256(y)= {B}\n"),
        ("sfv", 2, "; cksfv\r\ndisc one.iso 352441C2\r\n"),
        ("md5_upper", 3, f"{M.upper()} *disc.iso\n"),
        ("dat", 5, "<?xml version=\"1.0\"?>\n<!DOCTYPE datafile [<!ELEMENT x ANY>]>\n<datafile>\n"
                   "<header><name>a &amp; b</name></header>\n<game name=\"g\"><rom name=\"x.iso\" size=\"1024\" "
                   f"crc=\"352441C2\" md5=\"{M}\" sha1=\"{S1}\"/></game>\n<!-- c --></datafile>\n"),
        ("dat_broken", 5, "<datafile>\n<game>\n</datafile>\n"),
        ("clearsigned", 6, "-----BEGIN PGP SIGNED MESSAGE-----\nHash: SHA512\n\n"
                           f"- {A}  a\n-----BEGIN PGP SIGNATURE-----\n\nabc\n-----END PGP SIGNATURE-----\n")]:
    write("hash_file", name, bytes([chosen]) + text.encode("utf-8"))
