#!/usr/bin/python3
"""usage: pykcs11_client.py MODULE USER_PIN

Lists the slots and tokens of the PKCS#11 provider with python3-pykcs11,
logs in, generates an RSA-2048 key pair on the key and signs with it; the
signature is verified with python3-cryptography, as an outside application
does. Then secret keys: an AES key generated, AES-CBC-PAD against
cryptography, HMAC-SHA256 against Python's hmac, and a key wrapped and
unwrapped again. Then the SM2 mechanisms (the vendor values of qx_pkcs11.h)
on a public key of the application's: the published GM/T 0003 example
signature verifies, another message does not, and an encryption gives
C1 || C3 || C2.
"""
import sys


def main():
    if len(sys.argv) != 3 or sys.argv[1] in ("-h", "--help"):
        asked = len(sys.argv) == 2 and sys.argv[1] in ("-h", "--help")
        print(__doc__.strip(), file=sys.stdout if asked else sys.stderr)
        return 0 if asked else 2
    import PyKCS11  # Debian's python3-pykcs11, for /usr/bin/python3

    module, pin = sys.argv[1], sys.argv[2]
    lib = PyKCS11.PyKCS11Lib()
    lib.load(module)
    info = lib.getInfo()
    assert info.manufacturerID.strip() == "Quillonix", info.manufacturerID
    assert info.cryptokiVersion == (2, 20), info.cryptokiVersion
    assert len(lib.getSlotList(tokenPresent=False)) == 4
    slots = lib.getSlotList(tokenPresent=True)
    assert len(slots) == 2, slots
    labels = []
    for slot in slots:
        assert lib.getSlotInfo(slot).slotDescription.strip().startswith("Quillonix IC CARD Reader/Writer")
        labels.append(lib.getTokenInfo(slot).label.strip())
        print("slot %d: %s" % (slot, labels[-1]))
    assert labels == ["QuillVela Ultimate", "QuillVela Ultimate(2)"], labels

    session = lib.openSession(slots[0], PyKCS11.CKF_SERIAL_SESSION | PyKCS11.CKF_RW_SESSION)
    try:
        session.login("000000")
        raise AssertionError("a wrong PIN logged in")
    except PyKCS11.PyKCS11Error as error:
        assert error.value == PyKCS11.CKR_PIN_INCORRECT, error
    session.login(pin)
    assert session.getSessionInfo().state == PyKCS11.CKS_RW_USER_FUNCTIONS, session.getSessionInfo().state
    assert session.findObjects() == []
    print("login: ok")

    public_template = [
        (PyKCS11.CKA_CLASS, PyKCS11.CKO_PUBLIC_KEY), (PyKCS11.CKA_TOKEN, True),
        (PyKCS11.CKA_MODULUS_BITS, 2048), (PyKCS11.CKA_PUBLIC_EXPONENT, (0x01, 0x00, 0x01)),
        (PyKCS11.CKA_VERIFY, True), (PyKCS11.CKA_LABEL, "python"), (PyKCS11.CKA_ID, (0x50,)),
    ]
    private_template = [
        (PyKCS11.CKA_CLASS, PyKCS11.CKO_PRIVATE_KEY), (PyKCS11.CKA_TOKEN, True), (PyKCS11.CKA_PRIVATE, True),
        (PyKCS11.CKA_SENSITIVE, True), (PyKCS11.CKA_SIGN, True), (PyKCS11.CKA_DECRYPT, False),
        (PyKCS11.CKA_LABEL, "python"), (PyKCS11.CKA_ID, (0x50,)),
    ]
    public, private = session.generateKeyPair(public_template, private_template,
                                              PyKCS11.Mechanism(PyKCS11.CKM_RSA_PKCS_KEY_PAIR_GEN))
    message = b"signed through PKCS#11 from Python"
    signature = bytes(session.sign(private, message, PyKCS11.Mechanism(PyKCS11.CKM_SHA256_RSA_PKCS)))
    modulus, exponent = session.getAttributeValue(public, [PyKCS11.CKA_MODULUS, PyKCS11.CKA_PUBLIC_EXPONENT])
    assert session.verify(public, message, signature, PyKCS11.Mechanism(PyKCS11.CKM_SHA256_RSA_PKCS))

    from cryptography.hazmat.primitives import hashes
    from cryptography.hazmat.primitives.asymmetric import padding, rsa

    key = rsa.RSAPublicNumbers(int.from_bytes(bytes(exponent), "big"),
                               int.from_bytes(bytes(modulus), "big")).public_key()
    key.verify(signature, message, padding.PKCS1v15(), hashes.SHA256())  # raises when it does not verify
    print("signature: verified by cryptography")

    import hmac
    import hashlib
    from cryptography.hazmat.primitives import padding as sympadding
    from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes

    aes = session.generateKey([(PyKCS11.CKA_CLASS, PyKCS11.CKO_SECRET_KEY), (PyKCS11.CKA_KEY_TYPE, PyKCS11.CKK_AES),
                               (PyKCS11.CKA_VALUE_LEN, 16), (PyKCS11.CKA_TOKEN, False),
                               (PyKCS11.CKA_EXTRACTABLE, True), (PyKCS11.CKA_SENSITIVE, False)],
                              PyKCS11.Mechanism(PyKCS11.CKM_AES_KEY_GEN))
    aes_value = bytes(session.getAttributeValue(aes, [PyKCS11.CKA_VALUE])[0])
    iv = bytes(range(16))
    ciphertext = bytes(session.encrypt(aes, message, PyKCS11.Mechanism(PyKCS11.CKM_AES_CBC_PAD, iv)))
    decryptor = Cipher(algorithms.AES(aes_value), modes.CBC(iv)).decryptor()
    unpadder = sympadding.PKCS7(128).unpadder()
    plain = unpadder.update(decryptor.update(ciphertext) + decryptor.finalize()) + unpadder.finalize()
    assert plain == message, plain
    assert bytes(session.decrypt(aes, ciphertext, PyKCS11.Mechanism(PyKCS11.CKM_AES_CBC_PAD, iv))) == message
    print("AES-CBC-PAD: deciphered by cryptography")

    hmac_key = bytes(range(32))
    secret = session.createObject([(PyKCS11.CKA_CLASS, PyKCS11.CKO_SECRET_KEY),
                                   (PyKCS11.CKA_KEY_TYPE, PyKCS11.CKK_GENERIC_SECRET),
                                   (PyKCS11.CKA_VALUE, hmac_key), (PyKCS11.CKA_SIGN, True), (PyKCS11.CKA_VERIFY, True)])
    mac = bytes(session.sign(secret, message, PyKCS11.Mechanism(PyKCS11.CKM_SHA256_HMAC)))
    assert mac == hmac.new(hmac_key, message, hashlib.sha256).digest(), mac.hex()
    assert session.verify(secret, message, mac, PyKCS11.Mechanism(PyKCS11.CKM_SHA256_HMAC))
    print("HMAC-SHA256: equal to Python's hmac")

    wrap = PyKCS11.Mechanism(PyKCS11.CKM_AES_CBC_PAD, iv)
    wrapped = bytes(session.wrapKey(aes, secret, wrap))
    back = session.unwrapKey(aes, wrapped, [(PyKCS11.CKA_CLASS, PyKCS11.CKO_SECRET_KEY),
                                            (PyKCS11.CKA_KEY_TYPE, PyKCS11.CKK_GENERIC_SECRET),
                                            (PyKCS11.CKA_VALUE_LEN, 0)], wrap)
    assert bytes(session.getAttributeValue(back, [PyKCS11.CKA_VALUE])[0]) == hmac_key
    print("wrap and unwrap: the key came back")

    sm2(session)
    session.logout()
    session.closeSession()
    return 0


# Vendor values of qx_pkcs11.h.
CKK_SM2 = 0x80000201
CKA_SM2_X, CKA_SM2_Y = 0x80000201, 0x80000202
CKM_SM2_ENCRYPT, CKM_SM3_SM2 = 0x00010001, 0x80000203


def sm2(session):
    import PyKCS11

    # GM/T 0003.5, annex A: the key, the message and its signature (default identity).
    x = bytes.fromhex("09F9DF311E5421A150DD7D161E4BC5C672179FAD1833FC076BB08FF356F35020")
    y = bytes.fromhex("CCEA490CE26775A52DC6EA718CC1AA600AED05FBF35E084A6632F6072DA9AD13")
    signature = bytes.fromhex("F5A03B0648D2C4630EEAC513E1BB81A15944DA3827D5B74143AC7EACEEE720B3"
                              "B1B6AA29DF212FD8763182BC0D421CA1BB9038FD1F7F42D4840B69C485BBC1AA")
    key = session.createObject([
        (PyKCS11.CKA_CLASS, PyKCS11.CKO_PUBLIC_KEY), (PyKCS11.CKA_KEY_TYPE, CKK_SM2),
        (PyKCS11.CKA_VERIFY, True), (PyKCS11.CKA_ENCRYPT, True), (CKA_SM2_X, x), (CKA_SM2_Y, y),
    ])
    mechanism = PyKCS11.Mechanism(CKM_SM3_SM2, None)
    assert session.verify(key, b"message digest", signature, mechanism)
    assert not session.verify(key, b"message digesT", signature, mechanism)
    print("SM2: the published signature verifies")
    cipher = bytes(session.encrypt(key, b"\x42" * 100, PyKCS11.Mechanism(CKM_SM2_ENCRYPT, None)))
    assert len(cipher) == 196, len(cipher)
    assert cipher[:64] != bytes(64), "C1 is a point"
    print("SM2: encryption of 100 bytes gives 196")
    session.destroyObject(key)


if __name__ == "__main__":
    sys.exit(main())
