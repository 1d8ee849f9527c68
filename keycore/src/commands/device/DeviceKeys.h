// DeviceKeys.h - the 16-byte device keys both sides derive from the key's
// ATR (external authentication of the MF and the application, the protected
// line, transaction signing, the key file written at application creation).
// The tables ALG0/ALG1 and constants C0/C1 come from libaux's settings
// (section DeviceKey), the same in every deliverable and in the key.
#ifndef KEYCORE_DEVICE_KEYS_H
#define KEYCORE_DEVICE_KEYS_H

// 1 on success; out receives 16 bytes. in: 8 to 64 bytes.
short MKGenerateAlg0(unsigned char* out, unsigned char* in, int len);
short MKGenerateAlg1(unsigned char* out, unsigned char* in, int len);
// 1 on success; out receives 256 bytes.
short ExpandDATA0(unsigned char* in, int len, unsigned char* out);
short ExpandDATA1(unsigned char* in, int len, unsigned char* out);

#endif  // KEYCORE_DEVICE_KEYS_H
