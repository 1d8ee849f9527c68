// CertdeskResources.h - registers the tool's pictures and its zh_CN / zh_TW
// catalogues (":/images/...", ":/zh_CN.qm", ":/zh_TW.qm"), which live in the
// static library certdesk_gui, with the warning sign of promptor_shared (the
// prompt service's). Safe to call more than once.
#ifndef CERTDESK_RESOURCES_H
#define CERTDESK_RESOURCES_H

void InitCertdeskResources();

#endif  // CERTDESK_RESOURCES_H
