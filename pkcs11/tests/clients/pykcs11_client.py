#!/usr/bin/python3
"""Lists the slots and tokens of the PKCS#11 provider with python3-pykcs11,
logs in, generates an RSA-2048 key pair on the key and signs with it; the
signature is verified with python3-cryptography, as an outside application
does.

    pykcs11_client.py MODULE USER_PIN
"""
import sys


def main():
    if len(sys.argv) != 3 or sys.argv[1] in ("-h", "--help"):
        print(__doc__.strip())
        return 0 if len(sys.argv) == 2 and sys.argv[1] in ("-h", "--help") else 2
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
    session.logout()
    session.closeSession()
    return 0


if __name__ == "__main__":
    sys.exit(main())
