/*
 * qx_app_files.h - the files of the key's application directory: their file
 * IDs, and the records the token manager, the key-model plug-in and the
 * providers read from them. The plug-in lays the directory out when it
 * creates the application; everyone else finds the files here.
 *
 * File IDs are those of the application directory (DF) unless named for
 * the master file (MF).
 */
#ifndef QX_APP_FILES_H
#define QX_APP_FILES_H

#include <stddef.h>

/* The master file, and its file 2: the key's 32-byte label, NUL-padded. */
#define QX_MF_FID 0x3F00u
#define QX_MF_LABEL_FID 0x0002u
/* The first application DF (QUILL_DEFAULT_VELA_DFID). */
#define QX_DEFAULT_APP_FID 0x4D01u

#define QX_EF_KEYS 0x0000u        /* key file: external-authentication keys and PIN records */
#define QX_EF_VELAVERINFO 0x0001u /* the version record below; it holds PINs, so it is never cached */
#define QX_EF_TOKENINFO 0x0002u   /* bytes 0 to 159: the token-information image */
#define QX_EF_CHANGEFLAG 0x0003u  /* bytes 0 to 3: renewed after every change of containers or files */
#define QX_EF_SKFDIR 0x0005u      /* the SKF provider's file directory */
#define QX_EF_DFINDEX 0x0006u     /* container entries, data-object bytes, container names */
#define QX_EF_SECPROBE 0x0008u    /* readable only while the user PIN is verified */
#define QX_EF_APPFLAGS 0x000Bu    /* one byte per application flag (AppFLGType) */

/* Key pair k: private key in QX_EF_FIRST_PRIKEY + 2k, public key one above. */
#define QX_EF_FIRST_PRIKEY 0x0011u
/* File of TypeOfFile t of container i: QX_EF_FIRST_CONTAINER_FILE + 16 i + t. */
#define QX_EF_FIRST_CONTAINER_FILE 0x1000u
/* Data object j: QX_EF_FIRST_DATAOBJ + j. */
#define QX_EF_FIRST_DATAOBJ 0x2001u

/* The token-information image at the start of QX_EF_TOKENINFO: CK_TOKEN_INFO
 * with every integer 32 bits wide, little-endian. */
#define QX_TOKENINFO_IMAGE_LEN 160u

/* _QXVELAVERINFO_, the 132-byte record of QX_EF_VELAVERINFO. The PIN fields
 * are those of the key's PIN records; the application written by the
 * plug-in leaves them empty, since anyone may read the file. */
typedef struct _QXVELAVERINFO_ {
    unsigned char bSOPINLen;
    unsigned char SOPIN[32];      /* NUL-padded */
    unsigned char bUserPINLen;
    unsigned char UserPIN[32];    /* NUL-padded */
    char szProviderName[64];      /* the configuration's provider name, NUL-padded */
    unsigned char bContainerCount;  /* N at creation */
    unsigned char bDataObjectCount; /* M at creation */
} _QXVELAVERINFO_;

#ifdef __cplusplus
#define QX_APP_FILES_STATIC_ASSERT static_assert
#else
#define QX_APP_FILES_STATIC_ASSERT _Static_assert
#endif
QX_APP_FILES_STATIC_ASSERT(sizeof(_QXVELAVERINFO_) == 132, "_QXVELAVERINFO_ is 132 bytes");
QX_APP_FILES_STATIC_ASSERT(offsetof(_QXVELAVERINFO_, bUserPINLen) == 33 &&
                               offsetof(_QXVELAVERINFO_, szProviderName) == 66 &&
                               offsetof(_QXVELAVERINFO_, bContainerCount) == 130,
                           "_QXVELAVERINFO_ layout");
#undef QX_APP_FILES_STATIC_ASSERT

#endif /* QX_APP_FILES_H */
