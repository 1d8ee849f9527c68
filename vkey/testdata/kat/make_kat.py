#!/usr/bin/env python3
"""Known-answer vectors for the virtual key's cryptographic commands, computed
independently of the key's C++ code (hashlib, the `cryptography` package and
SM2 curve arithmetic written out here). Writes kat_vectors.txt beside this
script: one "name=hex" line per value.

    python3 make_kat.py            # rewrite kat_vectors.txt
    python3 make_kat.py --check    # compare with the checked-in file
"""
import hashlib
import os
import sys

from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes

# SM2 curve (GM/T 0003.5).
P = 0xFFFFFFFEFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF00000000FFFFFFFFFFFFFFFF
A = 0xFFFFFFFEFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF00000000FFFFFFFFFFFFFFFC
B = 0x28E9FA9E9D9F5E344D5A9E4BCF6509A7F39789F515AB8F92DDBCBD414D940E93
N = 0xFFFFFFFEFFFFFFFFFFFFFFFFFFFFFFFF7203DF6B21C6052B53BBF40939D54123
GX = 0x32C4AE2C1F1981195F9904466A39C9948FE30BBFF2660BE1715A4589334C74C7
GY = 0xBC3736A2F4F6779C59BDCEE36B692153D0A9877CC62A474002DF32E52139F0A0


def add(p1, p2):
    if p1 is None:
        return p2
    if p2 is None:
        return p1
    (x1, y1), (x2, y2) = p1, p2
    if x1 == x2 and (y1 + y2) % P == 0:
        return None
    if p1 == p2:
        lam = (3 * x1 * x1 + A) * pow(2 * y1, -1, P) % P
    else:
        lam = (y2 - y1) * pow(x2 - x1, -1, P) % P
    x3 = (lam * lam - x1 - x2) % P
    return (x3, (lam * (x1 - x3) - y1) % P)


def mul(k, point):
    result = None
    while k:
        if k & 1:
            result = add(result, point)
        point = add(point, point)
        k >>= 1
    return result


def b32(v):
    return v.to_bytes(32, "big")


def sm3(data):
    return hashlib.new("sm3", data).digest()


def z_value(ident, pub):
    entl = (len(ident) * 8).to_bytes(2, "big")
    return sm3(entl + ident + b32(A) + b32(B) + b32(GX) + b32(GY) + b32(pub[0]) + b32(pub[1]))


def kdf(z, klen):
    out = b""
    counter = 1
    while len(out) < klen:
        out += sm3(z + counter.to_bytes(4, "big"))
        counter += 1
    return out[:klen]


def x_bar(x):
    return (1 << 127) + (x & ((1 << 127) - 1))


def exchange(d, r, own_temp, peer_pub, peer_temp, z_initiator, z_responder, klen=16):
    t = (d + x_bar(own_temp[0]) * r) % N
    u = mul(t, add(peer_pub, mul(x_bar(peer_temp[0]), peer_temp)))
    return kdf(b32(u[0]) + b32(u[1]) + z_initiator + z_responder, klen)


def sm4_ecb(key, data):
    enc = Cipher(algorithms.SM4(key), modes.ECB()).encryptor()
    return enc.update(data) + enc.finalize()


def sm4_cbc(key, iv, data):
    enc = Cipher(algorithms.SM4(key), modes.CBC(iv)).encryptor()
    return enc.update(data) + enc.finalize()


def aes_ecb(key, data):
    enc = Cipher(algorithms.AES(key), modes.ECB()).encryptor()
    return enc.update(data) + enc.finalize()


def iso_cbc_mac_sm4(key, iv, message):
    padded = message + b"\x80"
    padded += b"\x00" * (-len(padded) % 16)
    chain = iv
    for i in range(0, len(padded), 16):
        chain = sm4_ecb(key, bytes(a ^ b for a, b in zip(chain, padded[i:i + 16])))
    return chain


def vectors():
    v = {}
    # Symmetric engine (SM1 and SSF33 answered with SM4).
    key = bytes.fromhex("0123456789abcdeffedcba9876543210")
    v["sm4_key"] = key
    v["sm4_ecb_plain"] = key
    v["sm4_ecb_cipher"] = sm4_ecb(key, key)
    aes_key = bytes(range(16))
    v["aes_key"] = aes_key
    v["aes_ecb_plain"] = bytes.fromhex("00112233445566778899aabbccddeeff")
    v["aes_ecb_cipher"] = aes_ecb(aes_key, v["aes_ecb_plain"])
    iv = bytes(range(0xA0, 0xB0))
    long_plain = bytes(i % 253 for i in range(4096))
    v["sm4_cbc_iv"] = iv
    v["sm4_cbc_cipher_4096_sha256"] = hashlib.sha256(sm4_cbc(key, iv, long_plain)).digest()
    v["sm4_cbc_last_block"] = sm4_cbc(key, iv, long_plain)[-16:]

    # On-key SM3 of messages sent in one command and in blocks.
    for n in (3, 2047, 2048, 3836, 5000):
        v["sm3_%d" % n] = sm3(bytes(i % 251 for i in range(n)))

    # Transaction header MAC: first 8 bytes of the SM4 CBC-MAC (zero IV) under
    # the transaction key over the digest of the data.
    mac_key = bytes(range(0x40, 0x50))
    trade_text = "~|~TradeName=Transfer~|~Amount=100.00~|~Payee=QX Test~|~".encode()
    v["trade_mac_key"] = mac_key
    v["trade_text"] = trade_text
    v["trade_mac_sm3"] = iso_cbc_mac_sm4(mac_key, bytes(16), sm3(trade_text))[:8]
    v["trade_mac_sha256"] = iso_cbc_mac_sm4(mac_key, bytes(16), hashlib.sha256(trade_text).digest())[:8]

    # SM2 key exchange with fixed scalars: A initiates, B responds.
    d_a = int.from_bytes(sm3(b"vkey kat d_a"), "big") % (N - 1) or 1
    r_a = int.from_bytes(sm3(b"vkey kat r_a"), "big") % (N - 1) or 1
    d_b = int.from_bytes(sm3(b"vkey kat d_b"), "big") % (N - 1) or 1
    r_b = int.from_bytes(sm3(b"vkey kat r_b"), "big") % (N - 1) or 1
    g = (GX, GY)
    p_a, t_a, p_b, t_b = mul(d_a, g), mul(r_a, g), mul(d_b, g), mul(r_b, g)
    id_a, id_b = b"ALICE123@YAHOO.COM", b"1234567812345678"
    z_a, z_b = z_value(id_a, p_a), z_value(id_b, p_b)
    k_a = exchange(d_a, r_a, t_a, p_b, t_b, z_a, z_b)
    k_b = exchange(d_b, r_b, t_b, p_a, t_a, z_a, z_b)
    assert k_a == k_b
    for name, value in (("d_a", d_a), ("r_a", r_a), ("d_b", d_b), ("r_b", r_b)):
        v["kx_" + name] = b32(value)
    v["kx_id_a"] = id_a
    v["kx_id_b"] = id_b
    v["kx_z_a"] = z_a
    v["kx_key"] = k_a
    return v


def render(v):
    return "".join("%s=%s\n" % (name, value.hex().upper()) for name, value in v.items())


def main():
    path = os.path.join(os.path.dirname(os.path.abspath(__file__)), "kat_vectors.txt")
    text = "# Written by make_kat.py; do not edit.\n" + render(vectors())
    if "--check" in sys.argv:
        with open(path) as f:
            if f.read() != text:
                sys.exit("kat_vectors.txt differs from what make_kat.py computes")
        return
    with open(path, "w") as f:
        f.write(text)


if __name__ == "__main__":
    if any(arg in ("--help", "-h") for arg in sys.argv[1:]):
        print("usage: make_kat.py [--check]\n" + __doc__.strip())
        sys.exit(0)
    if any(arg not in ('--check',) for arg in sys.argv[1:]):
        sys.exit("usage: make_kat.py [--check]")
    main()
