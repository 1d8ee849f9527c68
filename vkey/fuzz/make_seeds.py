#!/usr/bin/env python3
"""Writes the seed corpus of vkey_apdu_fuzz: APDU sequences (2-byte length, bytes)
that reach each parser of the key's cryptographic commands."""
import os
import sys

SEEDS = {
    "sm2_sign_verify": ["80420011" + "20" + "11" * 32, "80480012" + "62" + "20" + "11" * 32 + "40" + "22" * 64],
    "sm2_decrypt": ["80540011" + "61" + "00" * 97, "80560012" + "03" + "616263"],
    "sm3_blocks": ["80AB013F" + "04" + "61626364", "80AB01BF" + "02" + "6566", "80AB0180" + "04" + "00000006"],
    "symmetric": ["80794000" + "10" + "00" * 16, "807990FF" + "20" + "55" * 32, "806691FF" + "10" + "66" * 16],
    "import_sm2": ["804A1CFF" + "0000D2" + "0013" + "00" * 208],
    "import_rsa": ["804A1DFF" + "000252" + "0013" + "00" * 592],
    "key_exchange": ["804B8012" + "8D" + ("5820" + "00" * 32 + "5920" + "00" * 32) * 2 + "0141" + "0142" + "01"],
    "trade": ["802A9EEE" + "17" + "060014" + "1107003C0001000000030102030405060708" + "0000",
              "802A9EEE" + "08" + "080005" + "0001616263", "802A9EEE0409000100", "802A9EEE0407000100"],
    "create_files": ["80E00130" + "0A" + "28013011F1FFDFFFFFFF", "80E04D02" + "0A" + "385200F0F0FFFFFF4141"],
    "application_pins": ["00A40000024D01", "00208002" + "00", "0084000010", "00200102" + "20" + "00" * 32,
                         "84240002" + "24" + "11" * 36],
    "temporary_key": ["809E0200" + "44" + "5820" + "01" * 32 + "5920" + "02" * 32, "804C000001" + "01"],
}


def main():
    folder = os.path.join(os.path.dirname(os.path.abspath(__file__)), "corpus", "apdus")
    os.makedirs(folder, exist_ok=True)
    for name, commands in SEEDS.items():
        blob = b""
        for hexcmd in commands:
            cmd = bytes.fromhex(hexcmd)
            blob += len(cmd).to_bytes(2, "big") + cmd
        with open(os.path.join(folder, name), "wb") as f:
            f.write(blob)


if __name__ == "__main__":
    if any(arg in ("--help", "-h") for arg in sys.argv[1:]):
        print("usage: make_seeds.py\n" + __doc__.strip() + '\nThe seeds go to vkey/fuzz/corpus/apdus/.')
        sys.exit(0)
    if any(arg not in () for arg in sys.argv[1:]):
        sys.exit("usage: make_seeds.py")
    main()
