// ContainerFiles.cpp - writing, reading and deleting container files.
#include "ContainerFiles.h"

#include <cstring>
#include <vector>

#include "ContainerIndex.h"
#include "FilePrimitives.h"
#include "PluginState.h"
#include "SecureBuffer.h"
#include "qx_binding.h"

namespace keymodel {

namespace {

// Stores certificates and object data of a container in files on the key, and keeps the
// container's index entry in step with them. Each such file begins with a header giving the
// content length, so it may be larger than what it holds. A write first clears other containers
// with the same certificate subject, then has PrepareBinFile make room, and updates the file.
// Writing and deleting both change the file before the entry, so the entry does not announce a
// certificate whose write failed. Reading goes the other way: the entry's flags first, then the
// header, then the content.
constexpr unsigned long kSwNotFound = 0x6A82;
constexpr int kDecodeRoom = 2048;  // every QXA_DecodeX509Cert field buffer

bool IsCertType(unsigned type) { return type == FILE_SIGN_CERT || type == FILE_EXCH_CERT; }
bool IsCertObjectType(unsigned type) { return type == FILE_SIGN_CERT_OBJ || type == FILE_EXCH_CERT_OBJ; }
bool IsObjectType(unsigned type)
{
    return type == FILE_SIGN_PRI_OBJ || type == FILE_SIGN_PUB_OBJ || type == FILE_EXCH_PRI_OBJ || type == FILE_EXCH_PUB_OBJ;
}
// Relies on the numeric order of the FILE_ constants: everything below FILE_EXCH_PRI_OBJ counts as
// the signing side, so renumbering them can change the answer.
bool IsSignSide(unsigned type)
{
    return type < FILE_EXCH_PRI_OBJ || type == FILE_SIGN_PRI_KEY || type == FILE_SIGN_PUB_KEY;
}

// Delivers exactly len bytes or an error, since a shorter read under a success word becomes
// KCR_FILE_READ_FAILED. Callers compare the raw result with kSwNotFound to tell a missing file
// from a failed read.
unsigned long ReadBin(long hDev, unsigned long fid, unsigned long offset, unsigned char* out, unsigned long len)
{
    if (!g_callbackFunction.SCardReadBin) return CKR_FUNCTION_NOT_SUPPORTED;
    unsigned long got = len;
    const unsigned long sw = g_callbackFunction.SCardReadBin(hDev, fid, offset, out, &got);
    if (sw == SW_SUCCESS && got != len) return KCR_FILE_READ_FAILED;
    return sw;
}

// The subject Name of a DER certificate; empty when it does not decode.
std::vector<unsigned char> SubjectOf(const unsigned char* der, unsigned long len)
{
    // The upper bound also keeps the length within int for the cast below. An empty result makes
    // ClearSameSubject do nothing, so content that does not decode can still be written.
    if (!QXA_DecodeX509Cert || !der || len == 0 || len > kMaxCertificate) return {};
    // Each length is room on the way in and the field's length on the way out.
    std::vector<unsigned char> label(kDecodeRoom), serial(kDecodeRoom), id(kDecodeRoom), subject(kDecodeRoom),
        issuer(kDecodeRoom);
    int labelLen = kDecodeRoom, serialLen = kDecodeRoom, idLen = kDecodeRoom, subjectLen = kDecodeRoom,
        issuerLen = kDecodeRoom;
    unsigned long keyAlg = 0;
    if (!QXA_DecodeX509Cert(der, static_cast<int>(len), label.data(), &labelLen, serial.data(), &serialLen,
                            id.data(), &idLen, subject.data(), &subjectLen, issuer.data(), &issuerLen, &keyAlg))
        return {};
    if (subjectLen <= 0 || subjectLen > kDecodeRoom) return {};
    subject.resize(static_cast<std::size_t>(subjectLen));
    return subject;
}

bool IsRSAType(unsigned t) { return t == kKeyRSA1024 || t == kKeyRSA2048; }

// Deletes every other used container of the written one's key family that
// holds a certificate of the same subject.
unsigned long ClearSameSubject(long hDev, unsigned long written, const unsigned char* der, unsigned long len)
{
    const std::vector<unsigned char> subject = SubjectOf(der, len);
    if (subject.empty()) return CKR_OK;
    IndexTable table;
    if (unsigned long r = ReadAllEntries(hDev, table)) return r;
    const ContainerEntry& self = table.entry[written];
    // One SM2 key on either side puts the written container in the SM2 family; otherwise it is
    // treated as RSA, even if it has no key type yet.
    const bool sm2 = self.signKeyType() == kKeySM2 || self.exchKeyType() == kKeySM2;
    for (unsigned i = 0; i < table.n; ++i) {
        const ContainerEntry& e = table.entry[i];
        if (i == written || !e.used()) continue;
        // A container without any key type belongs to no family, so it is compared as well. When
        // an SM2 container is written, one with only RSA keys is kept despite an equal subject.
        const bool noKey = e.signKeyType() == kKeyNone && e.exchKeyType() == kKeyNone;
        const bool family = sm2 ? (e.signKeyType() == kKeySM2 || e.exchKeyType() == kKeySM2)
                                : (IsRSAType(e.signKeyType()) || IsRSAType(e.exchKeyType()));
        if (!noKey && !family) continue;
        for (unsigned type : {unsigned(FILE_SIGN_CERT), unsigned(FILE_EXCH_CERT)}) {
            std::vector<unsigned char> cert(kMaxCertificate);
            unsigned long certLen = cert.size();
            // A certificate that is absent or cannot be read is no match, so its container is not
            // deleted on that ground.
            if (ReadFileFromContainer(hDev, i, type, cert.data(), &certLen) != CKR_OK) continue;
            if (SubjectOf(cert.data(), certLen) != subject) continue;
            if (unsigned long r = DelContainer(hDev, i)) return r;
            // The container is gone after the deletion, so its second certificate is not looked
            // up.
            break;
        }
    }
    return CKR_OK;
}

}  // namespace

bool BinaryFileTemplate(unsigned long size, unsigned char out[10])
{
    // Rounds up to whole 512-byte blocks: 1 gives 512 (bytes 02 00) and 513 gives 1024 (04 00).
    // The size field has two bytes, so 65024 is the largest size that fits; 65025 would round to
    // 65536.
    const unsigned long rounded = (size + 511) / 512 * 512;
    if (size == 0 || rounded > 0xFFFF) return false;
    const unsigned char bytes[10] = {0x28, static_cast<unsigned char>(rounded >> 8), static_cast<unsigned char>(rounded),
                                     0xF1, 0xF1, 0xFF, 0xDF, 0xFF, 0xFF, 0xFF};
    memcpy(out, bytes, sizeof bytes);
    return true;
}

// Makes sure that file fid exists with room for size bytes. A file that is big enough is kept with
// its old content, a smaller one is deleted and created anew, and a missing one is created.
unsigned long PrepareBinFile(long hDev, unsigned long fid, unsigned long size)
{
    if (!CheckedSlot(hDev) || fid < QX_EF_FIRST_CONTAINER_FILE || fid > 0xFFFF || size == 0) return CKR_ARGUMENTS_BAD;
    unsigned char creation[10];
    if (!BinaryFileTemplate(size, creation)) return CKR_ARGUMENTS_BAD;
    unsigned long existing = 0;
    unsigned long sw = SelectFile(hDev, fid, &existing);
    // Replacing 1000 bytes by 900 keeps the file and leaves old bytes behind the new ones; readers
    // stop at the length in the header.
    if (sw == SW_SUCCESS && existing >= size) return CKR_OK;
    if (sw == SW_SUCCESS) {
        if (!g_callbackFunction.SCardDeleteFile) return CKR_FUNCTION_NOT_SUPPORTED;
        // The old content is lost from here on, even if the creation below fails.
        sw = g_callbackFunction.SCardDeleteFile(hDev, fid);
        if (sw != SW_SUCCESS) return TransSCardSW(sw);
    } else if (sw != kSwNotFound) {
        return TransSCardSW(sw);
    }
    sw = CreateFile(hDev, fid, creation, sizeof creation);
    // 0x6982 is the card's answer when the access condition is not met. The user PIN is then
    // verified through the callback and the creation is tried once more; a second refusal goes
    // back to the caller.
    if (sw == 0x6982) {
        unsigned long remain = 0;
        if (!g_callbackFunction.SCardVerifyPIN_Proc ||
            g_callbackFunction.SCardVerifyPIN_Proc(hDev, ROLE_USER, nullptr, &remain, 1) != SW_SUCCESS)
            return CKR_PIN_INCORRECT;
        sw = CreateFile(hDev, fid, creation, sizeof creation);
    }
    return TransSCardSW(sw);
}

unsigned long WriteFileToContainer(long hDev, unsigned long index, unsigned type, const unsigned char* data,
                                   unsigned long length)
{
    if (!CheckedSlot(hDev) || !data || length == 0) return CKR_ARGUMENTS_BAD;
    if (!IsCertType(type) && !IsCertObjectType(type) && !IsObjectType(type)) return CKR_ARGUMENTS_BAD;
    _QXContainerInfo info;
    // Only the return code matters here: it stops the write when the container's information
    // cannot be obtained.
    if (unsigned long r = GetContainerInfo(hDev, index, &info)) return r;
    // Every file fits the plug-in's 8192-byte container file.
    if (length > (IsCertType(type) ? kMaxCertificate : kMaxObjectData)) return KCR_DATA_LEN_RANGE;
    const std::size_t header = IsCertType(type) ? kCertHeaderLen : 2;
    // Header and data are joined in one buffer so that a single update writes both.
    qx::SecureBytes content(header + length);
    if (IsCertType(type)) {
        EncodeCertificateHeader(length, content.data());
    } else {
        // The length is stored high byte first: 300 bytes give 01 2C.
        content[0] = static_cast<unsigned char>(length >> 8);
        content[1] = static_cast<unsigned char>(length);
    }
    memcpy(content.data() + header, data, length);
    // The other containers holding a certificate of this subject go first:
    // a refused erase stops the work before anything of this certificate
    // is written, and a certificate once written is reported as written.
    if (!IsObjectType(type)) {
        if (unsigned long r = ClearSameSubject(hDev, index, data, length)) return r;
    }
    // Read only after ClearSameSubject, which rewrites other containers but skips this one. The
    // entry then supplies what ContainerFileID needs and is the copy changed below.
    ContainerEntry entry;
    if (unsigned long r = ReadEntry(hDev, index, entry)) return r;
    const unsigned long fid = ContainerFileID(type, index, ContainerCountOf(hDev), entry);
    if (unsigned long r = PrepareBinFile(hDev, fid, content.size())) return r;
    if (!g_callbackFunction.SCardUpdateBin ||
        g_callbackFunction.SCardUpdateBin(hDev, fid, 0, content.data(), content.size()) != SW_SUCCESS)
        return KCR_FILE_WRITE_FAILED;
    if (IsObjectType(type)) return CKR_OK;

    // Reached for certificates and certificate objects only. If WriteEntry fails, the file is
    // already on the key although the entry was not updated.
    entry.b[1] |= PresentFlagOfType(type);
    entry.setStatus(kStatusWithCert);
    return WriteEntry(hDev, index, entry);
}

// With a null data pointer only the header is read and length receives the content size. With a
// buffer, length is its room on entry and the content size on return, also when the buffer is too
// small.
unsigned long ReadFileFromContainer(long hDev, unsigned long index, unsigned type, unsigned char* data,
                                    unsigned long* length)
{
    if (!CheckedSlot(hDev) || !length) return CKR_ARGUMENTS_BAD;
    if (!IsCertType(type) && !IsCertObjectType(type) && !IsObjectType(type)) return CKR_ARGUMENTS_BAD;
    ContainerEntry entry;
    if (unsigned long r = ReadEntry(hDev, index, entry)) return r;
    // The entry decides first: a file whose present flag is clear counts as missing, whatever is
    // still stored on the key.
    if (!entry.used() || !(entry.flags() & PresentFlagOfType(type))) return KCR_SW_FILE_NOT_FOUND;
    const unsigned long fid = ContainerFileID(type, index, ContainerCountOf(hDev), entry);

    unsigned long size = 0, offset = 0;
    if (IsCertType(type)) {
        uint8_t head[kCertHeaderLen];
        const unsigned long sw = ReadBin(hDev, fid, 0, head, sizeof head);
        if (sw == kSwNotFound) return KCR_SW_FILE_NOT_FOUND;
        if (sw != SW_SUCCESS) return KCR_FILE_READ_FAILED;
        const long certLen = DecodeCertificateHeader(head);
        // The empty marker means that no certificate is there. DelIncompleteContainersOnKey
        // deletes a container on this answer, so it must stay distinct from a failed read.
        if (certLen == kCertEmpty) return KCR_SW_FILE_NOT_FOUND;
        // A damaged header is no proof that the certificate is missing.
        if (certLen < 0) return KCR_FILE_READ_FAILED;
        size = static_cast<unsigned long>(certLen);
        offset = kCertHeaderLen;
    } else {
        uint8_t head[2];
        const unsigned long sw = ReadBin(hDev, fid, 0, head, sizeof head);
        if (sw == kSwNotFound) return KCR_SW_FILE_NOT_FOUND;
        if (sw != SW_SUCCESS) return KCR_FILE_READ_FAILED;
        size = static_cast<unsigned long>(head[0]) << 8 | head[1];
        // Lengths 0 and 0xFFFF both mean that nothing is stored, while any other value above
        // kMaxObjectData is taken as damage and reported as a read failure.
        if (size == 0 || size == 0xFFFF) return KCR_SW_FILE_NOT_FOUND;
        if (size > kMaxObjectData) return KCR_FILE_READ_FAILED;
        offset = 2;
    }
    if (!data) {
        *length = size;
        return CKR_OK;
    }
    if (*length < size) {
        *length = size;
        return KCR_BUFFER_TOO_SMALL;
    }
    const unsigned long sw = ReadBin(hDev, fid, offset, data, size);
    if (sw == kSwNotFound) return KCR_SW_FILE_NOT_FOUND;
    if (sw != SW_SUCCESS) return KCR_FILE_READ_FAILED;
    *length = size;
    return CKR_OK;
}

// Removes one file and brings the entry up to date. A key file takes its object file with it, and
// a container left without key flags is freed altogether.
unsigned long DeleteFileInContainer(long hDev, unsigned long index, unsigned type)
{
    if (!CheckedSlot(hDev)) return CKR_ARGUMENTS_BAD;
    const bool keyFile = type >= FILE_SIGN_PRI_KEY && type <= FILE_EXCH_PUB_KEY;
    if (!IsCertType(type) && !IsCertObjectType(type) && !IsObjectType(type) && !keyFile) return CKR_ARGUMENTS_BAD;
    ContainerEntry entry;
    if (unsigned long r = ReadEntry(hDev, index, entry)) return r;
    const unsigned n = ContainerCountOf(hDev);
    const unsigned long fid = ContainerFileID(type, index, n, entry);
    // The files go first; the entry changes only once the key let them go.
    if (!keyFile) {
        if (unsigned long r = ClearFile(hDev, fid, true)) return r;
    } else {
        if (unsigned long r = ClearFile(hDev, fid, false)) return r;
        const bool pri = type == FILE_SIGN_PRI_KEY || type == FILE_EXCH_PRI_KEY;
        // Pairs the key file with the object of the same side and kind, so FILE_EXCH_PUB_KEY also
        // clears FILE_EXCH_PUB_OBJ.
        const unsigned object = IsSignSide(type) ? (pri ? FILE_SIGN_PRI_OBJ : FILE_SIGN_PUB_OBJ)
                                                 : (pri ? FILE_EXCH_PRI_OBJ : FILE_EXCH_PUB_OBJ);
        if (unsigned long r = ClearFile(hDev, ContainerFileID(object, index, n, entry), true)) return r;
        // Only the loss of a private key resets the side's key type and entry byte; deleting a
        // public key leaves both. This comes after both file numbers were worked out from the
        // entry.
        if (type == FILE_SIGN_PRI_KEY) {
            entry.b[2] = 0;
            entry.setSignKeyType(kKeyNone);
        } else if (type == FILE_EXCH_PRI_KEY) {
            entry.b[3] = 0;
            entry.setExchKeyType(kKeyNone);
        }
    }
    entry.b[1] = static_cast<uint8_t>(entry.b[1] & ~PresentFlagOfType(type));
    // Nothing of either pair is left, so a blank entry frees the container. The name is cleared
    // second and stays if the entry cannot be written.
    if ((entry.b[1] & (kSignPairFlags | kExchPairFlags)) == 0) {
        if (unsigned long r = WriteEntry(hDev, index, ContainerEntry{})) return r;
        return WriteName(hDev, index, nullptr);
    }
    // A side counts as whole only with every bit of its mask set. One whole side is enough to keep
    // the status; with none, the container becomes incomplete.
    if ((entry.b[1] & kSignPairFlags) != kSignPairFlags && (entry.b[1] & kExchPairFlags) != kExchPairFlags)
        entry.setStatus(kStatusIncomplete);
    return WriteEntry(hDev, index, entry);
}

// Finds the container that owns sourceFID, then works out the number of its file of
// destinationType. Either output may be null.
unsigned long GetRelativeFIDInContainer(long hDev, unsigned long sourceFID, unsigned destinationType,
                                        unsigned long* destinationFID, unsigned long* index)
{
    if (!CheckedSlot(hDev)) return CKR_ARGUMENTS_BAD;
    if (sourceFID >= QX_EF_FIRST_DATAOBJ) return KCR_SW_FILE_NOT_FOUND;
    IndexTable table;
    table.n = ContainerCountOf(hDev);
    const bool keyDestination = destinationType >= FILE_SIGN_PRI_KEY && destinationType <= FILE_EXCH_PUB_KEY;
    // The entries are needed only to find the owner of a key file or to give the number of one.
    // Otherwise the container number alone is enough, and the table stays blank.
    if (sourceFID < 128 || keyDestination) {
        if (unsigned long r = ReadAllEntries(hDev, table)) return TransSCardSW(r);
    }
    // table.n stands for "not found", as valid indexes end one below it.
    unsigned long found = table.n;
    if (sourceFID >= QX_EF_FIRST_CONTAINER_FILE && sourceFID <= 0x1FFF) {
        // The container number sits in bits 4 to 11: 0x1035 gives 0x103, and masking leaves 3.
        found = (sourceFID >> 4) & 0xFF;
    } else if (sourceFID >= QX_EF_FIRST_PRIKEY && sourceFID <= 0x7F) {
        // The private key has the odd number and its public key the next even one, so 0x41 and
        // 0x42 both look for 0x41.
        const unsigned long priKey = (sourceFID & 1) ? sourceFID : sourceFID - 1;
        for (unsigned i = 0; i < table.n && found == table.n; ++i)
            if (table.entry[i].signPriKeyFID() == priKey || table.entry[i].exchPriKeyFID() == priKey) found = i;
    }
    if (found >= table.n) return KCR_SW_FILE_NOT_FOUND;
    const unsigned long fid = ContainerFileID(destinationType, found, table.n, table.entry[found]);
    if (destinationFID) {
        // A file number of 0 means that the container has no such file. This fails only when the
        // number was asked for, so a caller wanting just the index still gets it.
        if (fid == 0) return KCR_SW_FILE_NOT_FOUND;
        *destinationFID = fid;
    }
    if (index) *index = found;
    return CKR_OK;
}

// Deletes each used container that lacks the with-certificate status, has no private key, or
// misses the certificate for a private key it holds.
unsigned long DelIncompleteContainersOnKey(long hDev)
{
    if (!CheckedSlot(hDev)) return CKR_ARGUMENTS_BAD;
    IndexTable table;
    if (unsigned long r = ReadAllEntries(hDev, table)) return r;
    unsigned long result = CKR_OK;
    for (unsigned i = 0; i < table.n; ++i) {
        const ContainerEntry& e = table.entry[i];
        if (!e.used()) continue;  // a free entry holds nothing to clear
        bool remove = e.status() != kStatusWithCert;
        if (!remove) {
            // Each side with a private key needs its own certificate: a container with a signing
            // key and certificate plus an exchange key without one is deleted as a whole.
            const bool sign = e.signPriKeyFID() != 0, exch = e.exchPriKeyFID() != 0;
            remove = !sign && !exch;
            // Only a certificate that is known to be missing condemns a
            // container; a read that failed for another reason keeps it.
            unsigned long len = 0;
            if (sign && ReadFileFromContainer(hDev, i, FILE_SIGN_CERT, nullptr, &len) == KCR_SW_FILE_NOT_FOUND)
                remove = true;
            if (exch && ReadFileFromContainer(hDev, i, FILE_EXCH_CERT, nullptr, &len) == KCR_SW_FILE_NOT_FOUND)
                remove = true;
        }
        if (remove) result = DelContainer(hDev, i);
    }
    return result;
}

}  // namespace keymodel
