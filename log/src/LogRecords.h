// LogRecords.h - the texts that the record conversions of a log message
// print: PKCS#11 mechanisms, templates and slot lists, the token manager's
// container, data-object and file records, and the SKF records.
#ifndef QXLOG_LOG_RECORDS_H
#define QXLOG_LOG_RECORDS_H

#include <string>

#include "LogFormat.h"
#include "qx_container_info.h"
#include "qx_file_info.h"
#include "qx_pkcs11.h"

namespace qxlog {

// A null pointer appends nothing in each of these.
void AppendMechanism(std::string& out, const CK_MECHANISM* mechanism, MechanismStyle style);  // %m
void AppendTemplate(std::string& out, const CK_ATTRIBUTE* attributes, CK_ULONG count);        // %t
void AppendSlotList(std::string& out, const CK_SLOT_ID* slots, CK_ULONG count);               // %v
void AppendContainerInfo(std::string& out, const _QXContainerInfo* info);                     // %p
void AppendDataObjectInfo(std::string& out, const _QXDataObjectInfo* info);                   // %q
void AppendFileInfo(std::string& out, const _QX_MEM_FILEINFO* info);                          // %r

// %i: true when the kind takes a record pointer (kinds 8 to 17).
bool RecordKindTakesPointer(int kind);
void AppendRecord(std::string& out, int kind, const void* record);

} // namespace qxlog

#endif
