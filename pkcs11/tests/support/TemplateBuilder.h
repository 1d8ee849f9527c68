// TemplateBuilder.h - a PKCS#11 template whose values live as long as it does:
//
//   Template t;
//   t.Ulong(CKA_CLASS, CKO_DATA).Bool(CKA_TOKEN, true).Bytes(CKA_LABEL, "x");
//   p11->C_CreateObject(session, t.data(), t.size(), &handle);
#pragma once

#include <string>
#include <vector>

#include "qx_pkcs11.h"

namespace p11_test {

// Collects attribute types and values in two parallel lists and turns them into a CK_ATTRIBUTE
// array on request. The typed setters all end in the string overload of Bytes, which stores a
// copy, so callers may pass temporaries. Call data() after the last setter: adding a value can
// move the stored strings, and the array points into them.
class Template {
public:
    Template& Ulong(CK_ATTRIBUTE_TYPE type, CK_ULONG value)
    {
        // The value is stored as the CK_ULONG's own bytes in memory order, the form PKCS#11
        // expects.
        return Bytes(type, std::string(reinterpret_cast<const char*>(&value), sizeof value));
    }
    Template& Bool(CK_ATTRIBUTE_TYPE type, bool value) { return Bytes(type, std::string(1, value ? 1 : 0)); }
    Template& Bytes(CK_ATTRIBUTE_TYPE type, std::string value)
    {
        m_values.push_back(std::move(value));
        m_types.push_back(type);
        return *this;
    }
    Template& Bytes(CK_ATTRIBUTE_TYPE type, const std::vector<unsigned char>& value)
    {
        return Bytes(type, std::string(value.begin(), value.end()));
    }
    Template& Sized(CK_ATTRIBUTE_TYPE type, size_t n) { return Bytes(type, std::string(n, '\x5A')); }
    CK_ATTRIBUTE* data()
    {
        // Rebuilt on each call, so pointers are current and lengths that a PKCS#11 call wrote back
        // are reset.
        m_attributes.clear();
        for (size_t i = 0; i < m_types.size(); ++i)
            m_attributes.push_back({m_types[i], m_values[i].empty() ? nullptr : &m_values[i][0],
                                    static_cast<CK_ULONG>(m_values[i].size())});
        return m_attributes.empty() ? nullptr : m_attributes.data();
    }
    CK_ULONG size() const { return static_cast<CK_ULONG>(m_types.size()); }

private:
    std::vector<CK_ATTRIBUTE_TYPE> m_types;
    std::vector<std::string> m_values;
    std::vector<CK_ATTRIBUTE> m_attributes;
};

}  // namespace p11_test
