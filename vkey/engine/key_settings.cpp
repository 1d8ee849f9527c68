// Personalisation settings of the virtual key and their INI reader.
#include "vkey/engine/key_settings.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <sstream>
#include <stdexcept>

#ifndef VKEY_LINE_SIGNING_KEY
#define VKEY_LINE_SIGNING_KEY ""
#endif

namespace vkey {
namespace {

std::string trim(const std::string& s) {
  std::size_t a = 0, b = s.size();
  while (a < b && std::isspace(static_cast<unsigned char>(s[a]))) ++a;
  while (b > a && std::isspace(static_cast<unsigned char>(s[b - 1]))) --b;
  return s.substr(a, b - a);
}

std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s;
}

std::optional<Bytes> hexSetting(std::string v, std::size_t len) {
  if (v.size() >= 2 && v[0] == '0' && (v[1] == 'x' || v[1] == 'X')) v = v.substr(2);
  auto b = fromHex(v);
  if (!b || b->size() != len) return std::nullopt;
  return b;
}

std::optional<Bytes> pinSetting(const std::string& v, bool digitsOnly) {
  if (v.size() != 6) return std::nullopt;
  for (char c : v) {
    if (digitsOnly ? !(c >= '0' && c <= '9') : !(c > ' ' && c <= '~')) return std::nullopt;
  }
  return Bytes(v.begin(), v.end());
}

}  // namespace

KeySettings KeySettings::defaults() {
  // The auxiliary library's defaults (platform/aux/README.md); a test compares
  // them with what libaux.so reports.
  KeySettings s;
  s.alg0 = *fromHex(
      "A33C27D66E162C633F225AA7D876DE0A6FF9C2F7A74B18A22E05921CA25822CA"
      "7C33AF5F9905991218F1A9FD2A4B3FD4A56AD3752494FE5E9E723337CE895011"
      "BD9889C53592DCABBC3CF0C57FC557DCBCA645EAAD6C5C2B7BA0A801ED019DFA"
      "6409E2C7960751538FD081143A7B5CB15F663415DB4BF013482D399D391333BE");
  s.alg1 = *fromHex(
      "F670221544D3DDB84F4EF6304F246D673C83E0CBBDCE1DAA70182E0869C76C87"
      "EFD1F20622FEF1A3D04FC6C286A448B15DD66AC3F1EE839D84409BEF21E6AEE3"
      "0A907D795C71D0DD4F7ADB29A2695A0A391933870A69EDB56A90B40C391BF20E"
      "530ACDB87147A9CAF12082F64AAEC5B81A6084A32855A8BAA0E0D1EFC51B9F43");
  s.c0 = *fromHex("DFAE8CB1E411E3A1B71C6B19FC23BE39");
  s.c1 = *fromHex("949DB16873DE7B83B9FC1471D8585133");
  const std::string user = "572613", auth = "Qv5#Ap";
  s.defaultUserPin.assign(user.begin(), user.end());
  s.authorisationPin.assign(auth.begin(), auth.end());
  s.lineSigningKeyPath = VKEY_LINE_SIGNING_KEY;
  return s;
}

KeySettings KeySettings::fromIni(const std::string& text) {
  KeySettings s = defaults();
  std::istringstream in(text);
  std::string line, section;
  while (std::getline(in, line)) {
    line = trim(line);
    if (line.empty() || line[0] == ';' || line[0] == '#') continue;
    if (line.front() == '[' && line.back() == ']') {
      section = lower(trim(line.substr(1, line.size() - 2)));
      continue;
    }
    auto eq = line.find('=');
    if (eq == std::string::npos) continue;
    const std::string key = lower(trim(line.substr(0, eq)));
    std::string value = trim(line.substr(eq + 1));
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
    std::string compact;
    for (char c : value)
      if (c != ' ' && c != ':') compact += c;
    std::optional<Bytes> v;
    if (section == "devicekey") {
      if (key == "alg0" && (v = hexSetting(compact, 128))) s.alg0 = *v;
      if (key == "alg1" && (v = hexSetting(compact, 128))) s.alg1 = *v;
      if (key == "c0" && (v = hexSetting(compact, 16))) s.c0 = *v;
      if (key == "c1" && (v = hexSetting(compact, 16))) s.c1 = *v;
    } else if (section == "secrets") {
      if (key == "defaultuserpin" && (v = pinSetting(value, true))) s.defaultUserPin = *v;
      if (key == "authorisationpin" && (v = pinSetting(value, false))) s.authorisationPin = *v;
    }
  }
  return s;
}

KeySettings KeySettings::fromIniFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read settings file " + path);
  std::stringstream buf;
  buf << in.rdbuf();
  KeySettings s = fromIni(buf.str());
  return s;
}

}  // namespace vkey
