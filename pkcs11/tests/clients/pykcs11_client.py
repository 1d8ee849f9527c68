#!/usr/bin/python3
"""Lists the slots and tokens of the PKCS#11 provider with python3-pykcs11
and logs in, as an outside application does.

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
    session.logout()
    session.closeSession()
    print("login: ok")
    return 0


if __name__ == "__main__":
    sys.exit(main())
