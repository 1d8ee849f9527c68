#!/usr/bin/env python3
"""Known-answer vectors for the key's device-key derivation, PIN proofs,
secure key writing and protected-line wrapping, computed from the written
rules alone (hashlib and the `cryptography` package; MD4 written out here),
so that neither the virtual key nor the host checks itself against its own
code.

    python3 make_device_kat.py > vectors.txt

Format of vectors.txt: one vector a line, '#' lines are comments; a kind
word, then name=value fields; every value is hexadecimal (numbers too).
The derivation constants are the auxiliary library's defaults.
"""
import hashlib
import sys
import struct

from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes

try:  # cryptography >= 43 keeps the old ciphers apart
    from cryptography.hazmat.decrepit.ciphers.algorithms import ARC4, TripleDES
except ImportError:  # pragma: no cover
    from cryptography.hazmat.primitives.ciphers.algorithms import ARC4, TripleDES

ALG0 = bytes.fromhex(
    "A33C27D66E162C633F225AA7D876DE0A6FF9C2F7A74B18A22E05921CA25822CA"
    "7C33AF5F9905991218F1A9FD2A4B3FD4A56AD3752494FE5E9E723337CE895011"
    "BD9889C53592DCABBC3CF0C57FC557DCBCA645EAAD6C5C2B7BA0A801ED019DFA"
    "6409E2C7960751538FD081143A7B5CB15F663415DB4BF013482D399D391333BE")
ALG1 = bytes.fromhex(
    "F670221544D3DDB84F4EF6304F246D673C83E0CBBDCE1DAA70182E0869C76C87"
    "EFD1F20622FEF1A3D04FC6C286A448B15DD66AC3F1EE839D84409BEF21E6AEE3"
    "0A907D795C71D0DD4F7ADB29A2695A0A391933870A69EDB56A90B40C391BF20E"
    "530ACDB87147A9CAF12082F64AAEC5B81A6084A32855A8BAA0E0D1EFC51B9F43")
C0 = bytes.fromhex("DFAE8CB1E411E3A1B71C6B19FC23BE39")
C1 = bytes.fromhex("949DB16873DE7B83B9FC1471D8585133")


# ---- primitives ---------------------------------------------------------------

def md4(data):
    """RFC 1320."""
    def f(x, y, z): return (x & y) | (~x & z)
    def g(x, y, z): return (x & y) | (x & z) | (y & z)
    def h(x, y, z): return x ^ y ^ z
    def rol(v, s): return ((v << s) | (v >> (32 - s))) & 0xFFFFFFFF
    msg = bytearray(data) + b"\x80"
    while len(msg) % 64 != 56:
        msg.append(0)
    msg += struct.pack("<Q", (len(data) * 8) & 0xFFFFFFFFFFFFFFFF)
    a, b, c, d = 0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476
    for off in range(0, len(msg), 64):
        x = struct.unpack("<16I", msg[off:off + 64])
        aa, bb, cc, dd = a, b, c, d
        for i in range(16):
            k, s = i, (3, 7, 11, 19)[i % 4]
            if i % 4 == 0: a = rol((a + f(b, c, d) + x[k]) & 0xFFFFFFFF, s)
            elif i % 4 == 1: d = rol((d + f(a, b, c) + x[k]) & 0xFFFFFFFF, s)
            elif i % 4 == 2: c = rol((c + f(d, a, b) + x[k]) & 0xFFFFFFFF, s)
            else: b = rol((b + f(c, d, a) + x[k]) & 0xFFFFFFFF, s)
        for i in range(16):
            k, s = (i % 4) * 4 + i // 4, (3, 5, 9, 13)[i % 4]
            t = 0x5A827999
            if i % 4 == 0: a = rol((a + g(b, c, d) + x[k] + t) & 0xFFFFFFFF, s)
            elif i % 4 == 1: d = rol((d + g(a, b, c) + x[k] + t) & 0xFFFFFFFF, s)
            elif i % 4 == 2: c = rol((c + g(d, a, b) + x[k] + t) & 0xFFFFFFFF, s)
            else: b = rol((b + g(c, d, a) + x[k] + t) & 0xFFFFFFFF, s)
        order = (0, 8, 4, 12, 2, 10, 6, 14, 1, 9, 5, 13, 3, 11, 7, 15)
        for i in range(16):
            k, s = order[i], (3, 9, 11, 15)[i % 4]
            t = 0x6ED9EBA1
            if i % 4 == 0: a = rol((a + h(b, c, d) + x[k] + t) & 0xFFFFFFFF, s)
            elif i % 4 == 1: d = rol((d + h(a, b, c) + x[k] + t) & 0xFFFFFFFF, s)
            elif i % 4 == 2: c = rol((c + h(d, a, b) + x[k] + t) & 0xFFFFFFFF, s)
            else: b = rol((b + h(c, d, a) + x[k] + t) & 0xFFFFFFFF, s)
        a, b, c, d = [(v + w) & 0xFFFFFFFF for v, w in ((a, aa), (b, bb), (c, cc), (d, dd))]
    return struct.pack("<4I", a, b, c, d)


assert md4(b"").hex() == "31d6cfe0d16ae931b73c59d7e0c089c0"
assert md4(b"abc").hex() == "a448017aaf21d8525fc10ae87aa6729d"


def run(alg, mode, data, encrypt=True):
    c = Cipher(alg, mode)
    op = c.encryptor() if encrypt else c.decryptor()
    return op.update(data) + op.finalize()


def tdes3(key):
    """Two-key triple DES as the three-key form K1 K2 K1."""
    return TripleDES(key + key[:8])


def tdes_ecb(key, data): return run(tdes3(key), modes.ECB(), data)
def tdes_cbc(key, iv, data): return run(tdes3(key), modes.CBC(iv), data)
def sm4_ecb(key, data, encrypt=True): return run(algorithms.SM4(key), modes.ECB(), data, encrypt)
def rc4(key, data): return run(ARC4(key), None, data)


def sm4_mac(key, iv, msg):
    """CBC-MAC, SM4, ISO/IEC 7816-4 padding; a short IV padded the same way."""
    chain = bytearray(iv[:16])
    if len(chain) < 16:
        chain.append(0x80)
        chain += bytes(16 - len(chain))
    m = bytearray(msg) + b"\x80"
    m += bytes(-len(m) % 16)
    for off in range(0, len(m), 16):
        chain = bytearray(sm4_ecb(key, bytes(x ^ y for x, y in zip(chain, m[off:off + 16]))))
    return bytes(chain)


def pad80(data):
    """0x80 and zeros to the next multiple of 16 (a full block when whole)."""
    out = bytearray(data) + b"\x80"
    out += bytes(-len(out) % 16)
    return bytes(out)


def lc(n):
    return bytes([n]) if n < 256 else b"\x00" + struct.pack(">H", n)


# ---- device keys ----------------------------------------------------------------

def permuted(data):
    p = bytearray(data[i % len(data)] for i in range(256))
    j = 0
    for i in range(256):
        j = (j + i + p[i]) % 256
        p[i], p[j] = p[j], p[i]
    return bytes(p)


def expand0(data):
    n = len(data)
    x = bytes(data[((i + 1) * C0[i % 16]) % n] ^ ALG0[i % 128] for i in range(256))
    k = bytes(C0[i] ^ ALG0[32 + i] for i in range(16))
    x = tdes_ecb(k, x)
    hsh = md4(x)
    return tdes_cbc(k, hsh[:8], x)


def expand1(data):
    n = len(data)
    x = bytes(data[(C1[i % 16] * i) % n] ^ ALG1[i % 128] for i in range(256))
    k = bytes(C1[i] ^ ALG1[32 + i] for i in range(16))
    x = tdes_ecb(k, x)
    hsh = hashlib.md5(x).digest()
    return tdes_cbc(k, hsh[:8], x)


def alg0(data):
    assert 8 <= len(data) <= 64
    p = permuted(data)
    k1 = bytes(ALG0[3 * i + 5] for i in range(16))
    e = tdes_ecb(k1, p[16:32])
    d = bytearray(data)
    for i in range(min(16, len(data))):
        d[i] ^= e[i]
    x = expand0(bytes(d))
    k2 = hashlib.md5(p).digest()
    return tdes_cbc(k2, ALG0[32:40], x)[224:240]


def alg1(data):
    assert 8 <= len(data) <= 64
    x = expand1(data)
    p = permuted(data)
    k2 = hashlib.sha1(p).digest()[:16]
    return tdes_cbc(k2, ALG1[46:54], x)[224:240]


CHAINS = {1: "0", 7: "00", 11: "000", 12: "0000", 13: "00000", 2: "1", 14: "11", 18: "11", 4: "111", 15: "111"}


def device_key(key_type, atr):
    k = atr
    for step in CHAINS[key_type]:
        k = alg0(k) if step == "0" else alg1(k)
    return k


# ---- PIN proofs -------------------------------------------------------------------

def proof_key(pin): return hashlib.sha256(pin).digest()[:16]


def verify_apdu(role, pin, challenge):
    response = sm4_ecb(proof_key(pin), challenge)
    enced = sm4_ecb(challenge, (pin + bytes(64))[:16])
    return bytes([0x00, 0x20, 0x01, role, 0x20]) + response + enced


def proof_apdu(header, auth_pin, new_pin, challenge):
    """Change, unblock and set: proof block and 4-byte MAC."""
    k = proof_key(auth_pin)
    block = bytes([len(challenge) + len(new_pin)]) + challenge + new_pin
    proof = sm4_ecb(k, pad80(block))
    apdu = bytes(header) + lc(len(proof) + 4) + proof
    return apdu + sm4_mac(k, challenge, apdu)[:4]


def write_key_apdu(p1, p2, record, mac_key, challenge):
    n = len(record)
    block = pad80(bytes([n]) + record)
    enc = sm4_ecb(mac_key, block)
    apdu = bytes([0x84, 0xD4, p1, p2]) + lc(len(enc) + 4) + enc
    return apdu + sm4_mac(mac_key, challenge, apdu)[:4]


# ---- protected line -----------------------------------------------------------------

def channel_class(cla, channel):
    if channel < 4:
        return cla + channel
    if cla & 0x04:
        cla = (cla & ~0x04) | 0x20
    return (cla | 0x40) + (channel - 4)


def wrap_command(key, channel, apdu):
    out = bytearray(apdu)
    out[0] = channel_class(apdu[0], channel)
    if len(apdu) <= 4:
        return bytes(out)
    out[1:4] = rc4(key, apdu[1:4])
    start = 7 if (apdu[4] == 0 and len(apdu) > 5) else 5
    if len(apdu) > start:
        out[start:] = rc4(key, apdu[start:])
    return bytes(out)


def stack_atr(key_id):
    """The ATR of the test stack's key `key_id` (T=1, "QXVKEY5" and the key's number)."""
    atr = bytearray([0x3B, 0x88, 0x01]) + b"QXVKEY5" + bytes([key_id])
    tck = 0
    for b in atr[1:]:
        tck ^= b
    return bytes(atr + bytes([tck]))


# ---- the vectors ----------------------------------------------------------------------

def line(kind, **fields):
    print(kind + "".join(" %s=%s" % (k, v.hex().upper() if isinstance(v, bytes) else "%X" % v)
                         for k, v in fields.items()))


def main():
    print("# Known-answer vectors written by make_device_kat.py; see vkey/README.md for the format.")
    atrs = [stack_atr(0), stack_atr(1), bytes.fromhex("3B021450DEADBEEF"), bytes(range(64))]
    for atr in atrs:
        for t in (1, 2, 7, 14):
            line("device_key", atr=atr, type=t, key=device_key(t, atr))
    ch = bytes.fromhex("00112233445566778899AABBCCDDEEFF")
    ch2 = bytes.fromhex("0F1E2D3C4B5A69788796A5B4C3D2E1F0")
    for role, pin, c in ((2, b"246810", ch), (1, b"12345678", ch2), (2, b"1234567890ABCDEFXYZ", ch)):
        line("verify_pin", role=role, pin=pin, challenge=c, apdu=verify_apdu(role, pin, c))
    for role, old, new, c in ((2, b"246810", b"135790", ch), (2, b"246810", b"0123456789ABCDEF", ch2),
                              (1, b"12345678", b"87654321", ch)):
        line("change_pin", role=role, old=old, new=new, challenge=c,
             apdu=proof_apdu([0x84, 0x24, 0x00, role], old, new, c))
    line("unblock_pin", p1=2, p2=1, auth=b"12345678", new=b"112233", challenge=ch2,
         apdu=proof_apdu([0x84, 0x2C, 0x02, 0x01], b"12345678", b"112233", ch2))
    line("set_pin", auth=b"Qv5#Ap", new=b"572613", challenge=ch,
         apdu=proof_apdu([0x84, 0xE5, 0x00, 0x00], b"Qv5#Ap", b"572613", ch))
    atr = atrs[0]
    mf_key, app_key = device_key(1, atr), device_key(2, atr)
    records = [
        (1, 0, bytes.fromhex("F9F0EF0177") + app_key, mf_key),
        (1, 0, bytes.fromhex("F6F1EFFFFF") + device_key(14, atr), app_key),
        (1, 1, bytes.fromhex("FAF0EF02AA0102FFFFFF") + b"12345678", app_key),
        (1, 2, bytes.fromhex("FAF0EF03AA00FFFFFFFF") + b"246810", app_key),
        # n = 15 (n mod 16 = 15): the block still carries its 0x80 byte (32 bytes).
        (1, 2, bytes.fromhex("FAF0EF03AA00FFFFFFFF") + b"24681", app_key),
        (0x39, 2, bytes.fromhex("000102030405060708090A0B0C0D0E0F"), mf_key),
    ]
    for p1, p2, record, key in records:
        line("write_key", atr=atr, p1=p1, p2=p2, record=record, mac_key=key, challenge=ch,
             apdu=write_key_apdu(p1, p2, record, key, ch))
    lk = bytes.fromhex("6B1E0F9A22C4D78501F3A6B9C0DE1234")
    for channel, cmd in ((1, "0084000010"), (2, "00A40000024D01"), (3, "8019000000"), (5, "8424000224" + "11" * 36),
                         (4, "00C0000000010F"), (1, "80EF030005070102030400"[:20]), (6, "00B0000000080000")):
        c = bytes.fromhex(cmd)
        line("line_command", key=lk, channel=channel, plain=c, wrapped=wrap_command(lk, channel, c))
    for rsp in ("9000", "0102030405060708090A0B0C0D0E0F109000", "6A82"):
        r = bytes.fromhex(rsp)
        line("line_response", key=lk, plain=r, wrapped=rc4(lk, r))


if __name__ == "__main__":
    if any(arg in ("--help", "-h") for arg in sys.argv[1:]):
        print("usage: make_device_kat.py > vectors.txt\n" + __doc__.strip())
        sys.exit(0)
    if any(arg not in () for arg in sys.argv[1:]):
        sys.exit("usage: make_device_kat.py > vectors.txt")
    main()
