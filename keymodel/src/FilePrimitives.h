// FilePrimitives.h - selecting and creating a file on the key, for the
// token manager's file commands and the plug-in's own files.
#ifndef KEYMODEL_FILE_PRIMITIVES_H
#define KEYMODEL_FILE_PRIMITIVES_H

// SELECT 00 A4 00 00 02 FID; with size given a 0x9000 answer must carry 3
// bytes (else 0x6D00) and the size is bytes 1 and 2.
unsigned long SelectFile(long hDev, unsigned long fid, unsigned long* size);
// CREATE 80 E0 FID Lc data; a 0x6A84 answer is retried once with the
// template's seventh byte switched between 0xDF and 0x9F.
unsigned long CreateFile(long hDev, unsigned long fid, const unsigned char* data, unsigned long length);

#endif
